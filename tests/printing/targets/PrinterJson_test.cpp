/*
 * Tests that `CreatePrinterTarget` turns each printer JSON into the right target class, or rejects
 * it. Each row of `kCases` goes through one parameterised test: the JSON is parsed and handed to
 * `CreatePrinterTarget`. A row with a `message` must throw an `Exception` whose text matches
 * exactly. Any other row must give a non-null target, which its `check` callback inspects through
 * `As`. Types 0 to 6 select, in order, the default, installed, parallel, serial, network,
 * user-selected and Bluetooth targets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "printing/targets/BluetoothPrinter.h"
#include "printing/targets/DefaultPrinter.h"
#include "printing/targets/InstalledPrinter.h"
#include "printing/targets/NetworkPrinter.h"
#include "printing/targets/ParallelPrinter.h"
#include "printing/printer/Printer.h"
#include "printing/targets/SerialPrinter.h"
#include "printing/targets/UserSelectedPrinter.h"

namespace kestrane {
namespace {

// One printer JSON and what it must become: a target whose keys pass `check`, or `message`.
struct TJsonCase {
  // Becomes the gtest test name through the instantiation lambda, so it may hold only letters,
  // digits and underscores, and must be unique.
  const char* name;
  std::string json;
  // Runs only when `message` is null; a null `check` just requires a non-null target.
  std::function<void(TClientPrintPrinterParser&)> check;
  const char* message = nullptr;
};

// gtest calls this to print a failing parameter, so reports show the row name instead of the
// struct's bytes.
void PrintTo(const TJsonCase& row, std::ostream* out) { *out << row.name; }

template <class T>
T& As(TClientPrintPrinterParser& target) {
  auto* typed = dynamic_cast<T*>(&target);
  // Throwing rather than returning null makes a wrong target class fail the test, since gtest
  // reports an exception escaping a test body.
  if (typed == nullptr) throw std::runtime_error("another target class");
  return *typed;
}

constexpr const char* kInvalidType = "ClientPrintJob parsing error: Invalid printer type";
constexpr const char* kSerialInvalid = "SerialPrinter required parameters were not specified or are invalid";
constexpr const char* kNetworkMissing = "NetworkPrinter required parameters were not specified.";
constexpr const char* kBluetoothMissing = "BluetoothPrinter required parameters were not specified.";

// A complete serial JSON with one key replaced.
std::string Serial(const std::string& replaced) {
  // The prefix ends with a comma and `replaced` is appended after it, so it repeats a key and the
  // last value wins. For example, `Serial(R"("baud_rate":0)")` ends
  // `..."stop_bits":0,"baud_rate":0}`, giving a baud rate of 0.
  return R"({"type":3,"port":"/dev/ttyS0","baud_rate":9600,"data_bits":0,"flow_control":0,"parity":0,"stop_bits":0,)" +
         replaced + "}";
}

const TJsonCase kCases[] = {
    {"DefaultPrinter", R"({"type":0})",
     [](auto& t) {
       As<TDefaultPrinter>(t);
       EXPECT_TRUE(t.UsesPrinter());
     }},
    {"InstalledPrinterKeys",
     R"({"type":1,"name":"Office","duplex":3,"paper":"A4","tray":"Tray 1","use_default":true,
         "auto_detect_raw_mode_data_type":true,"driver_model":4,"media_type":"Glossy Photo"})",
     [](auto& t) {
       auto& p = As<TInstalledPrinter>(t);
       EXPECT_EQ(p.RequestedName(), "Office");
       // The row gives `"duplex":3`, so 3 maps to short-edge duplex; 4 and -1 are rejected below.
       EXPECT_EQ(p.Duplex(), doDuplexShortEdge);
       EXPECT_EQ(p.PaperName(), "A4");
       EXPECT_EQ(p.TrayName(), "Tray 1");
       EXPECT_TRUE(p.UseDefaultIfNotExist());
       EXPECT_TRUE(p.AutoDetectRawModeDataType());
       EXPECT_EQ(p.DriverModel(), 4);
       EXPECT_EQ(p.MediaType(), "Glossy Photo");
       EXPECT_TRUE(p.Name().empty());  // set only by Print
     }},
    {"InstalledPrinterKeysOfAnotherKindTakeTheirDefaults",
     R"({"type":1,"name":7,"duplex":"2","use_default":"true","paper":null})",
     [](auto& t) {
       auto& p = As<TInstalledPrinter>(t);
       // Keys of the wrong JSON kind are not errors: the number 7, the string "2", the string
       // "true" and null all leave the key at its default.
       EXPECT_EQ(p.RequestedName(), "");
       EXPECT_EQ(p.Duplex(), doDefault);
       EXPECT_FALSE(p.UseDefaultIfNotExist());
       EXPECT_EQ(p.PaperName(), "");
     }},
    {"DuplexAboveThree", R"({"type":1,"name":"Office","duplex":4})", nullptr, "Invalid values"},
    {"DuplexBelowZero", R"({"type":1,"name":"Office","duplex":-1})", nullptr, "Invalid values"},
    {"ParallelPrinter", R"({"type":2,"port":"/dev/usb/lp0"})",
     [](auto& t) {
       EXPECT_EQ(As<TParallelPrinter>(t).Port(), "/dev/usb/lp0");
       EXPECT_FALSE(t.UsesPrinter());
     }},
    {"ParallelWithoutPort", R"({"type":2,"port":""})", nullptr, "ParallelPrinter: Port Name is required"},
    {"SerialPrinter", R"({"type":3,"port":"/dev/ttyUSB0","baud_rate":115200,"data_bits":3,"flow_control":2,
                          "parity":4,"stop_bits":2})",
     [](auto& t) {
       auto& p = As<TSerialPrinter>(t);
       EXPECT_EQ(p.SerialPort(), "/dev/ttyUSB0");
       EXPECT_EQ(p.BaudRate(), 115200u);
       // Traced from the row: data_bits 3 gives 5 bits, flow_control 2 gives hardware, parity 4
       // gives space and stop_bits 2 gives two.
       EXPECT_EQ(p.DataBits(), TDataBits::db5bits);
       EXPECT_EQ(p.FlowControl(), TFlowControl::fcHardware);
       EXPECT_EQ(p.Parity(), TParity::pSpace);
       EXPECT_EQ(p.StopBits(), TStopBits::sbTwo);
     }},
    {"SerialDataBitsZeroIsEightAndFlowControlThreeIsNone", Serial(R"("flow_control":3)"),
     [](auto& t) {
       auto& p = As<TSerialPrinter>(t);
       EXPECT_EQ(p.FlowControl(), TFlowControl::fcNoLineControl);
       // The template sets `data_bits` to 0, so 0 means 8 bits.
       EXPECT_EQ(p.DataBits(), TDataBits::db8bits);
     }},
    {"SerialFlowControlFour", Serial(R"("flow_control":4)"), nullptr, kSerialInvalid},
    {"SerialWithoutBaudRate", Serial(R"("baud_rate":0)"), nullptr, kSerialInvalid},
    {"SerialNegativeBaudRate", Serial(R"("baud_rate":-9600)"), nullptr, kSerialInvalid},
    {"SerialParityFive", Serial(R"("parity":5)"), nullptr, kSerialInvalid},
    {"SerialStopBitsThree", Serial(R"("stop_bits":3)"), nullptr, kSerialInvalid},
    {"SerialDataBitsMissing", R"({"type":3,"port":"/dev/ttyS0","baud_rate":9600,"flow_control":0,"parity":0,
                                   "stop_bits":0})",
     nullptr, kSerialInvalid},
    {"SerialDataBitsBelowMinusOne", Serial(R"("data_bits":-2)"), nullptr, kSerialInvalid},
    {"SerialWithoutPort", Serial(R"("port":"")"), nullptr, kSerialInvalid},
    {"NetworkPrinterByAddress", R"({"type":4,"ip":"127.0.0.1","dns":"printer.example","port":9100})",
     [](auto& t) {
       auto& p = As<TNetworkPrinter>(t);
       EXPECT_EQ(p.IPAddr(), "127.0.0.1");
       EXPECT_EQ(p.DNSName(), "printer.example");
       EXPECT_EQ(p.Port(), 9100);
     }},
    {"NetworkPrinterByName", R"({"type":4,"dns":"printer.example","port":9100})",
     [](auto& t) { EXPECT_EQ(As<TNetworkPrinter>(t).DNSName(), "printer.example"); }},
    {"NetworkWithoutAddress", R"({"type":4,"port":9100})", nullptr, kNetworkMissing},
    {"NetworkWithoutPort", R"({"type":4,"ip":"127.0.0.1"})", nullptr, kNetworkMissing},
    {"NetworkPortAboveRange", R"({"type":4,"ip":"127.0.0.1","port":65536})", nullptr, kNetworkMissing},
    {"UserSelectedPrinter", R"({"type":5})", [](auto& t) { As<TUserSelectedPrinter>(t); }},
    {"BluetoothPrinter", R"({"type":6,"address":"AB:CD:EF:12:34:56","channel":3})",
     [](auto& t) {
       auto& p = As<TBluetoothPrinter>(t);
       EXPECT_EQ(p.Address(), "AB:CD:EF:12:34:56");
       EXPECT_EQ(p.Channel(), 3);
     }},
    {"BluetoothWithoutChannel", R"({"type":6,"address":"AB:CD:EF:12:34:56"})", nullptr, kBluetoothMissing},
    {"BluetoothWithoutAddress", R"({"type":6,"channel":1})", nullptr, kBluetoothMissing},
    {"TypeMissing", R"({"name":"Office"})", nullptr, kInvalidType},
    {"TypeAsText", R"({"type":"1"})", nullptr, kInvalidType},
    {"TypeFractional", R"({"type":1.5})", nullptr, kInvalidType},
    {"TypeSeven", R"({"type":7})", nullptr, kInvalidType},
    {"TypeNegative", R"({"type":-1})", nullptr, kInvalidType},
    {"NotAnObject", R"([0])", nullptr, kInvalidType},
};

class PrinterJson : public ::testing::TestWithParam<TJsonCase> {};

TEST_P(PrinterJson, SelectsTheTargetAndChecksItsKeys) {
  const TJsonCase& row = GetParam();
  // A key given twice counts with its last value, as in the pages' objects.
  const Json json = Json::parse(row.json);
  if (row.message != nullptr) {
    try {
      // The result is discarded; only whether it throws matters. `FAIL()` then ends the test body.
      CreatePrinterTarget(json);
      FAIL() << "accepted";
    } catch (const Exception& error) {
      // Only `Exception` is caught; any other exception type escapes and is reported as an error.
      EXPECT_EQ(std::string(error.what()), row.message);
    }
    return;
  }
  const auto target = CreatePrinterTarget(json);
  // `ASSERT` stops the test here, so `check` never receives a null target.
  ASSERT_NE(target, nullptr);
  if (row.check) row.check(*target);
}

// The name generator uses each row's `name`, so cases appear as
// `Cases/PrinterJson.SelectsTheTargetAndChecksItsKeys/<name>`.
INSTANTIATE_TEST_SUITE_P(Cases, PrinterJson, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
