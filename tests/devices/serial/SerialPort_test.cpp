#include "devices/SerialPort.h"

// termios2, to read back what the port set; <termios.h> cannot be combined with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

TSerialSettings SettingsFor(const std::string& device) {
  TSerialSettings settings;
  settings.device = device;
  return settings;
}

// A serial-port list that names only `path` (a pseudo-terminal, or whatever the test tries).
TSerialPorts Naming(const std::string& path) { return TSerialPorts("/nonexistent-sysfs", {path}); }

struct TLineCase {
  const char* name;
  std::uint32_t baudRate;
  TDataBits dataBits;
  TParity parity;
  TStopBits stopBits;
  TFlowControl flowControl;
  tcflag_t cflag;  // data bits, parity, stop bits, RTS/CTS
  tcflag_t iflag;  // XON/XOFF
};

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

class SerialLineSettingsTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(SerialLineSettingsTest, ReachTheTerminal) {
  const auto& row = GetParam();
  TPty pty;
  TSerialSettings settings = SettingsFor(pty.Path());
  settings.baudRate = row.baudRate;
  settings.dataBits = row.dataBits;
  settings.parity = row.parity;
  settings.stopBits = row.stopBits;
  settings.flowControl = row.flowControl;
  EXPECT_EQ(SerialControlFlags(settings), row.cflag);

  TSerialPort port(settings, Naming(pty.Path()));
  port.Open();
  termios2 tio{};
  ASSERT_EQ(::ioctl(port.Fd(), TCGETS2, &tio), 0);
  // A pseudo-terminal's driver always sets 8 data bits without parity; the other line bits it keeps.
  constexpr tcflag_t kKeptByPty = kLineBits & ~(CSIZE | PARENB);
  EXPECT_EQ(tio.c_cflag & kKeptByPty, row.cflag & kKeptByPty);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | CBAUD), CREAD | CLOCAL | BOTHER);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), row.iflag);
  EXPECT_EQ(tio.c_ospeed, row.baudRate);
  EXPECT_EQ(tio.c_ispeed, row.baudRate);
  // Raw whatever the line settings: no echo, no line editing, no output processing.
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialLineSettingsTest,
    ::testing::Values(
        TLineCase{"plain8N1", 9600, TDataBits::db8bits, TParity::pNone, TStopBits::sbOne, TFlowControl::fcNone,
                  CS8, 0},
        TLineCase{"odd7", 115200, TDataBits::db7bits, TParity::pOdd, TStopBits::sbOne, TFlowControl::fcNone,
                  CS7 | PARENB | PARODD, 0},
        TLineCase{"even6two", 300, TDataBits::db6bits, TParity::pEven, TStopBits::sbTwo, TFlowControl::fcNone,
                  CS6 | PARENB | CSTOPB, 0},
        TLineCase{"mark5half", 110, TDataBits::db5bits, TParity::pMark, TStopBits::sbOneAndHalf,
                  TFlowControl::fcNone, CS5 | PARENB | CMSPAR | PARODD | CSTOPB, 0},
        TLineCase{"space", 19200, TDataBits::db8bits, TParity::pSpace, TStopBits::sbOne, TFlowControl::fcNone,
                  CS8 | PARENB | CMSPAR, 0},
        TLineCase{"hardware", 57600, TDataBits::db8bits, TParity::pNone, TStopBits::sbOne,
                  TFlowControl::fcHardware, CS8 | CRTSCTS, 0},
        TLineCase{"software", 4800, TDataBits::db8bits, TParity::pNone, TStopBits::sbOne,
                  TFlowControl::fcXonXoff, CS8, IXON | IXOFF},
        TLineCase{"noLineControl", 9600, TDataBits::db8bits, TParity::pNone, TStopBits::sbOne,
                  TFlowControl::fcNoLineControl, CS8, 0},
        TLineCase{"oddBaud", 250000, TDataBits::db8bits, TParity::pNone, TStopBits::sbOne, TFlowControl::fcNone,
                  CS8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPortTest, BytesPassUnchangedBothWays) {
  TPty pty;
  TSerialPort port(SettingsFor(pty.Path()), Naming(pty.Path()));
  port.Open();
  // Line ends, an interrupt character and XON would all be changed or eaten by a cooked terminal.
  const std::string out = "a\nb\r\x03\x11\xFF";
  port.Write(out);
  EXPECT_EQ(pty.Read(out.size()), out);

  const std::string in = "x\r\n\x03\x7F";
  ASSERT_EQ(::write(pty.Master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  char chunk[64];
  while (got.size() < in.size()) {
    pollfd entry{port.Fd(), POLLIN, 0};
    ASSERT_GT(::poll(&entry, 1, 10000), 0);
    const auto n = ::read(port.Fd(), chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    got.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, in);
}

TEST(SerialPortTest, PathsThatAreNoTerminalAreRefusedAndLeftAlone) {
  TempDir folder;
  TPty pty;
  const auto file = folder.Write("document.txt", "the user's own words");
  const auto before = std::filesystem::last_write_time(file);
  std::filesystem::create_symlink(pty.Path(), folder / "link");
  // Even a list that names them by mistake does not make them serial ports.
  for (const std::string& path :
       {file.string(), folder.path().string(), std::string("/dev/null"), (folder / "link").string()}) {
    TSerialPort port(SettingsFor(path), Naming(path));
    EXPECT_THROW(port.Open(), ENotSerialPort) << path;
    // Waiting would not make it a terminal: refused at once, not after the limit.
    EXPECT_THROW(port.OpenWithin(std::chrono::hours(1)), ENotSerialPort) << path;
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_EQ(ReadFile(file), "the user's own words");
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST(SerialPortTest, PathsTheListCannotNameAreRefusedAtOnce) {
  TPty pty;
  TempDir sysfs;
  for (const std::string& path : {pty.Path(), std::string("/dev/tty"), std::string("/dev/ttyUSB1/../tty")}) {
    TSerialPort port(SettingsFor(path), TSerialPorts(sysfs.path()));
    EXPECT_THROW(port.OpenWithin(std::chrono::hours(1)), ENotSerialPort) << path;
  }
}

TEST(SerialPortTest, APortNotPluggedInIsWaitedFor) {
  TempDir sysfs;  // lists nothing
  TSerialPort port(SettingsFor("/dev/ttyUSB97"), TSerialPorts(sysfs.path()));
  EXPECT_FALSE(port.OpenWithin(100ms, 20ms));
  EXPECT_EQ(port.LastError(), "The serial port /dev/ttyUSB97 is not connected");
}

TEST(SerialPortTest, HeldPortIsRetriedUntilReleased) {
  TPty pty;
  auto holder = std::make_unique<TSerialPort>(SettingsFor(pty.Path()), Naming(pty.Path()));
  holder->Open();

  TSerialPort second(SettingsFor(pty.Path()), Naming(pty.Path()));
  EXPECT_FALSE(second.OpenWithin(300ms, 50ms));
  EXPECT_EQ(second.LastError(), "The serial port " + pty.Path() + " is in use");

  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    holder.reset();
  });
  EXPECT_TRUE(second.OpenWithin(30s, 20ms));
  release.get();
}

// The port is there but this user may not open it: said at once with the reason, not after minutes of
// waiting. The check runs in a child, which may have to give up root for it.
TEST(SerialPortTest, APortTheUserMayNotOpenIsRefusedAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TPty pty;
        TSerialPort port(SettingsFor(pty.Path()), Naming(pty.Path()));
        if (!LoseAccessTo(pty.Path())) std::_Exit(2);
        try {
          port.OpenWithin(std::chrono::hours(1));
        } catch (const ESerialRefused& refused) {
          std::fprintf(stderr, "%s [%s]", refused.what(), refused.Cause().c_str());
          std::_Exit(port.IsOpen() ? 3 : 0);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "Could not open the serial port /dev/pts/[0-9]+: Permission denied \\[Permission denied\\]");
}

TEST(SerialPortTest, MissingPortTimesOutWithTheReason) {
  TempDir folder;
  const std::string missing = (folder / "ttyUSB9").string();
  TSerialPort port(SettingsFor(missing), Naming(missing));
  EXPECT_FALSE(port.OpenWithin(100ms, 20ms));
  EXPECT_NE(port.LastError().find("No such file or directory"), std::string::npos) << port.LastError();
}

TEST(SerialPortTest, ClosedPortRefusesWork) {
  TSerialPort port(SettingsFor("/dev/ptmx"), Naming("/dev/ptmx"));
  EXPECT_THROW(port.Write("x"), ESerialPort);
  EXPECT_THROW(port.SetRts(true), ESerialPort);
  EXPECT_THROW(port.Cts(), ESerialPort);
}

}  // namespace
}  // namespace kestrane::test
