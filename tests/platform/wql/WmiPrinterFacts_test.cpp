/*
 * Checks the WMI-facing conversions of printer state. A set of status bits becomes a pair of
 * status codes, a list of accepted document formats becomes a list of language codes, and a job
 * state number becomes a status mask, a status text and a health text. Each expectation is a fixed
 * table, so changing a mapping means changing its row here.
 */
#include "platform/wmi/WmiPrinterFacts.h"

#include <gtest/gtest.h>

#include "platform/cups/PrinterStatusBits.h"

namespace kestrane {
namespace {

using namespace printer_status;

struct TStatusCase {
  const char* Name;
  std::uint32_t Bits;
  std::uint16_t Status;
  std::uint16_t Extended;
};

class PrinterStatusCodes : public ::testing::TestWithParam<TStatusCase> {};

// When several bits are set, one bit decides both codes. OFFLINE | PRINTING gives 7 and 7 rather
// than printing's 4, ERROR | PRINTING gives 1 and 9, and TONER_LOW alone leaves the idle 3 and 3.
TEST_P(PrinterStatusCodes, FollowTheMostImportantBit) {
  EXPECT_EQ(WmiPrinterStatus(GetParam().Bits), GetParam().Status);
  EXPECT_EQ(WmiExtendedPrinterStatus(GetParam().Bits), GetParam().Extended);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrinterStatusCodes,
    ::testing::Values(TStatusCase{"idle", 0, 3, 3}, TStatusCase{"idle_with_low_toner", TONER_LOW, 3, 3},
                      TStatusCase{"printing", PRINTING, 4, 4},
                      TStatusCase{"offline_while_printing", OFFLINE | PRINTING, 7, 7},
                      TStatusCase{"unreachable", NOT_AVAILABLE | ERROR, 7, 11}, TStatusCase{"paused", PAUSED, 1, 8},
                      TStatusCase{"failing_while_printing", ERROR | PRINTING, 1, 9},
                      TStatusCase{"warming_up", WARMING_UP, 5, 5}, TStatusCase{"asleep", POWER_SAVE, 3, 15}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WmiLanguages, ComeFromTheAcceptedFormatsOnceEachInOrder) {
  const std::vector<std::string> formats = {"application/pdf",
                                            "application/postscript",
                                            "text/plain;charset=utf-8",
                                            "application/vnd.hp-PCL",
                                            "image/tiff",
                                            "application/oxps",
                                            "application/vnd.ms-xpsdocument",
                                            "application/vnd.hp-pclxl",
                                            "application/postscript",
                                            "application/vnd.cups-raw",
                                            "text/plain"};
  // Eleven formats, one of them repeated, give only six codes, so several formats add no new code
  // and a repeat adds nothing; the codes keep the order in which their formats first appear.
  EXPECT_EQ(WmiLanguagesOf(formats), (std::vector<std::uint16_t>{6, 31, 3, 41, 48, 50}));
  EXPECT_TRUE(WmiLanguagesOf({"application/octet-stream"}).empty());
}

TEST(WmiJobStatus, TellsTheJobStates) {
  struct TCase {
    int State;
    std::uint32_t Mask;
    const char* Text;
    const char* Health;
  };
  // Only state 6 gives the health text Error, and state 3 has both an empty mask and an empty
  // text.
  const TCase cases[] = {
      {3, 0, "", "OK"}, {4, 0x1, "Paused", "OK"}, {5, 0x10, "Printing", "OK"}, {6, 0x2, "Error", "Error"}};
  for (const auto& c : cases) {
    EXPECT_EQ(WmiJobStatusMask(c.State), c.Mask) << c.State;
    EXPECT_EQ(WmiJobStatusText(c.State), c.Text) << c.State;
    EXPECT_EQ(WmiJobHealthText(c.State), c.Health) << c.State;
  }
}

}  // namespace
}  // namespace kestrane
