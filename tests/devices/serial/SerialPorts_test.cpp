/*
 * Tests how TSerialPorts builds its port list from a sysfs tree plus extra paths given to it, and
 * how it judges paths by name alone. The tree is faked in a temporary folder. List gives the ports
 * present now. Lists checks membership of that list. MayList accepts any path whose whole name is
 * a serial port's, present or not.
 */
#include "devices/SerialPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/Pty.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

// A sysfs tree of ttys, each with or without the device entry that hardware and RFCOMM links have, and
// for UARTs of the serial core the type of the chip (0: none).
class TFakeSysfs {
 public:
  void Add(const std::string& name, bool withDevice, const char* uartType = nullptr) {
    // The symlink target is relative to class/tty/<name>, so "../../devices/some-bus" resolves to
    // class/devices/some-bus, the folder made below. Without that folder the device link would
    // dangle.
    const auto tty = root_.path() / "class" / "tty" / name;
    std::filesystem::create_directories(tty);
    if (withDevice) std::filesystem::create_directory_symlink("../../devices/some-bus", tty / "device");
    if (uartType) std::ofstream(tty / "type") << uartType;
    std::filesystem::create_directories(root_.path() / "class" / "devices" / "some-bus");
  }
  const std::filesystem::path& Root() const { return root_.path(); }

 private:
  TempDir root_;
};

// In the expected list, the sysfs ports come in string order, so ttyS10 sorts before ttyS4. The
// extra paths follow, and /dev/ttyS0, named both ways, appears once. ttyS1 has no device entry,
// and ttyS2, ttyS3 and ttyAMA3 have type "0", so all are left out. So is ttyS5, whose type file is
// empty. Malformed names like ttyUSBx are dropped even with a device entry.
TEST(SerialPorts, ListsSerialTtysWithADeviceSortedThenTheExtraPaths) {
  TFakeSysfs sysfs;
  for (const char* name : {"ttyUSB3", "ttyS0", "rfcomm0", "ttyACM0", "ttyAMA1", "ttyS10"}) sysfs.Add(name, true);
  // Consoles and pseudo-terminals, and serial names without hardware behind them.
  for (const char* name : {"tty1", "console", "ptmx", "ttyS1"}) sysfs.Add(name, false);
  for (const char* name : {"pts0", "ttyUSBx", "ttyUSB", "xttyS0", "tty", "ttyp0"}) sysfs.Add(name, true);
  // UARTs with a chip of a known type, and the legacy slots every kernel keeps, with a device entry too.
  sysfs.Add("ttyS4", true, "4\n");
  sysfs.Add("ttyAMA2", true, "83\n");
  for (const char* name : {"ttyS2", "ttyS3", "ttyAMA3"}) sysfs.Add(name, true, "0\n");
  sysfs.Add("ttyS5", true, "");
  const TSerialPorts ports(sysfs.Root(), {"/dev/pts/7", "/dev/ttyS0"});
  EXPECT_EQ(ports.List(), (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyAMA1", "/dev/ttyAMA2",
                                                    "/dev/ttyS0", "/dev/ttyS10", "/dev/ttyS4", "/dev/ttyUSB3",
                                                    "/dev/pts/7"}));
  // A port left out of the list still may be listed by its name.
  EXPECT_FALSE(ports.Lists("/dev/ttyS2"));
  EXPECT_TRUE(ports.MayList("/dev/ttyS2"));
  EXPECT_TRUE(ports.Lists("/dev/ttyUSB3"));
  EXPECT_TRUE(ports.Lists("/dev/pts/7"));
  EXPECT_FALSE(ports.Lists("/dev/ttyS1"));  // may be plugged in later, not there now
  EXPECT_TRUE(ports.MayList("/dev/ttyS1"));
  EXPECT_FALSE(ports.Lists("/dev/tty1"));
}

TEST(SerialPorts, AMissingTreeListsOnlyTheExtraPaths) {
  // A sysfs root that does not exist leaves only the extra paths, without an error.
  const TSerialPorts ports("/nonexistent-sysfs", {"/dev/pts/3"});
  EXPECT_EQ(ports.List(), std::vector<std::string>{"/dev/pts/3"});
}

TEST(SerialPorts, ThisMachinesListHoldsNoPseudoTerminal) {
  TPty pty;
  const TSerialPorts ports;
  EXPECT_FALSE(ports.Lists(pty.Path()));
  EXPECT_FALSE(ports.MayList(pty.Path()));
  // substr(5) drops "/dev/", so every listed entry must have that prefix and a serial tty name
  // after it.
  for (const auto& port : ports.List()) {
    EXPECT_EQ(port.rfind("/dev/pts/", 0), std::string::npos) << port;
    EXPECT_TRUE(IsSerialTtyName(port.substr(5))) << port;
  }
}

struct TNameCase {
  const char* path;
  bool serial;
  bool printer;
};

void PrintTo(const TNameCase& row, std::ostream* out) { *out << row.path; }

class PortNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(PortNames, AreSerialOrPrinterPortsOnlyByTheirWholeName) {
  // With no sysfs tree, MayList rests on the name alone. Anything other than the exact form is
  // refused, including "..", a doubled slash, a trailing space or a relative path.
  const TSerialPorts ports("/nonexistent-sysfs");
  EXPECT_EQ(ports.MayList(GetParam().path), GetParam().serial);
  EXPECT_EQ(IsPrinterPortPath(GetParam().path), GetParam().printer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortNames,
    ::testing::Values(TNameCase{"/dev/ttyS0", true, false}, TNameCase{"/dev/ttyUSB12", true, false},
                      TNameCase{"/dev/ttyACM0", true, false}, TNameCase{"/dev/ttyAMA0", true, false},
                      TNameCase{"/dev/rfcomm1", true, false}, TNameCase{"/dev/lp0", false, true},
                      TNameCase{"/dev/usb/lp3", false, true}, TNameCase{"/dev/parport0", false, true},
                      TNameCase{"/dev/pts/0", false, false}, TNameCase{"/dev/tty", false, false},
                      TNameCase{"/dev/tty0", false, false}, TNameCase{"/dev/ptmx", false, false},
                      TNameCase{"/dev/ttyS", false, false}, TNameCase{"/dev/lp", false, false},
                      TNameCase{"/dev/ttyS0/../pts/0", false, false}, TNameCase{"/dev/lp0/../pts/0", false, false},
                      TNameCase{"/dev//ttyS0", false, false}, TNameCase{"dev/ttyS0", false, false},
                      TNameCase{"/tmp/ttyS0", false, false}, TNameCase{"/dev/ttyS0 ", false, false},
                      TNameCase{"/dev/usb/hiddev0", false, false}, TNameCase{"", false, false}),
    [](const auto& info) {
      // Non-alphanumerics become '_' and the row index is appended, so names stay unique. For
      // example, "/dev/usb/lp3" at index 6 becomes "_dev_usb_lp3_6". The empty path gets "empty",
      // because a test name cannot be empty.
      std::string name;
      for (const char c : std::string(info.param.path)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name.empty() ? std::string("empty") : name + "_" + std::to_string(info.index);
    });

}  // namespace
}  // namespace kestrane::test
