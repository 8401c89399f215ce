/*
 * Checks how a queue's state number and reason keywords become status bits, and how queue fields
 * and the device URI scheme become attribute bits. The states 3, 4 and 5 are the IPP printer
 * states idle, processing and stopped. The table rows run through one parameterised test, and the
 * attribute cases build queues with Printer.
 */
#include <gtest/gtest.h>

#include "platform/cups/PrinterStatusBits.h"

namespace kestrane {
namespace {

using namespace printer_status;

// `name` serves twice: it is printed by PrintTo and used as the generated test name.
struct StatusCase {
  const char* name;
  int state;
  std::vector<std::string> reasons;
  std::uint32_t bits;
  friend void PrintTo(const StatusCase& row, std::ostream* os) { *os << row.name; }
};

class PrinterStatusBitsTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PrinterStatusBitsTest, MapsStateAndReasons) {
  EXPECT_EQ(PrinterStatusBits(GetParam().state, GetParam().reasons), GetParam().bits);
}

// The table shows that an "-error" reason adds ERROR on top of its own bit, while "-warning" and
// "-report" add nothing more. State 4 adds PRINTING, and a reason with no bit of its own that ends
// in "-error" still gives ERROR. A bare "-error", with no keyword before the suffix, gives no bits
// at all.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterStatusBitsTest,
    ::testing::Values(StatusCase{"Idle", 3, {"none"}, 0}, StatusCase{"Processing", 4, {}, PRINTING},
                      StatusCase{"Stopped", 5, {"paused"}, PAUSED},
                      StatusCase{"JamIsAnError", 3, {"media-jam-error"}, PAPER_JAM | ERROR},
                      StatusCase{"MediaEmptyWarning", 4, {"media-empty-warning"}, PAPER_OUT | PRINTING},
                      StatusCase{"MediaNeeded", 3, {"media-needed"}, PAPER_OUT},
                      StatusCase{"OfflineReport", 3, {"offline-report"}, OFFLINE},
                      StatusCase{"Connecting", 4, {"connecting-to-device"}, NOT_AVAILABLE | PRINTING},
                      StatusCase{"TimedOut", 3, {"timed-out-error"}, NOT_AVAILABLE | ERROR},
                      StatusCase{"TonerAndMarker", 3, {"toner-low-report", "marker-supply-empty-warning"},
                                 TONER_LOW | NO_TONER},
                      StatusCase{"Doors", 3, {"door-open-error", "cover-open"}, DOOR_OPEN | ERROR},
                      StatusCase{"FullAreas", 3, {"output-area-full-warning", "spool-area-full"},
                                 OUTPUT_BIN_FULL | OUT_OF_MEMORY},
                      StatusCase{"Sleeping", 3, {"sleep", "power-saving-report"}, POWER_SAVE},
                      StatusCase{"UnknownErrorStillAnError", 3, {"other-error"}, ERROR},
                      StatusCase{"BareSuffixIsNoReason", 3, {"-error"}, 0}),
    [](const auto& info) { return info.param.name; });

// Every other queue field keeps its default, so each case sets only what it tests.
TSpoolerPrinter Printer(std::string uri, std::string model) {
  TSpoolerPrinter printer;
  printer.Name = "q";
  printer.DeviceUri = std::move(uri);
  printer.MakeAndModel = std::move(model);
  return printer;
}

// A socket URI gives no ENABLE_BIDI, a usb one does, and Accepting false becomes WORK_OFFLINE.
// Remote and discovered queues get NETWORK instead of LOCAL. The discovered queue with an empty
// model is also expected to be RAW_ONLY.
TEST(PrinterAttributeBits, DerivesFromTheQueue) {
  using namespace printer_attribute;
  auto local = Printer("socket://127.0.0.1:9100", "Generic PDF");
  EXPECT_EQ(PrinterAttributeBits(local), LOCAL);

  auto raw = Printer("usb://Zebra/ZD420", "Local Raw Printer");
  raw.Shared = true;
  raw.Accepting = false;
  raw.IsDefault = true;
  EXPECT_EQ(PrinterAttributeBits(raw), LOCAL | SHARED | DEFAULT | RAW_ONLY | WORK_OFFLINE | ENABLE_BIDI);

  auto remote = Printer("ipps://print.example/ipp/print", "HP LaserJet");
  remote.Remote = true;
  remote.Fax = true;
  EXPECT_EQ(PrinterAttributeBits(remote), NETWORK | FAX | ENABLE_BIDI);

  auto discovered = Printer("dnssd://x._ipp._tcp.local/", "");
  discovered.Type = 0x1000000;
  EXPECT_EQ(PrinterAttributeBits(discovered), NETWORK | RAW_ONLY | ENABLE_BIDI);
}

TEST(PrinterAttributeBits, BidirectionalSchemes) {
  // The scheme match ignores case ("IPPS"). A bare "ipp" with no "://", "file:" and the empty
  // string are all refused.
  for (const char* uri : {"ipp://h/p", "IPPS://h/p", "dnssd://x", "usb://a/b"}) EXPECT_TRUE(HasBidirectionalDevice(uri)) << uri;
  for (const char* uri : {"socket://h:9100", "lpd://h/q", "file:/dev/null", "ipp", ""})
    EXPECT_FALSE(HasBidirectionalDevice(uri)) << uri;
}

}  // namespace
}  // namespace kestrane
