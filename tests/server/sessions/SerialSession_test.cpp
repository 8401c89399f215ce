// The serial session against pseudo-terminals: the test plays the device on the master side, and the
// session reaches the slave through the serial-port list's seam.

// termios2, to read back what the session set; <termios.h> cannot be combined with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "server/sessions/SerialHandler.h"
#include "SessionPage.h"
#include "support/Pty.h"
#include "support/Unprivileged.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerialId = "s1";

TDeviceSessionOptions PtyOptions(const std::vector<std::string>& extraPaths) {
  TDeviceSessionOptions options;
  options.serialPorts = TSerialPorts("/nonexistent-sysfs", extraPaths);
  options.serialRetryInterval = 20ms;
  return options;
}

Json LineSettings(const std::string& port) {
  return {{"port", port}, {"baud_rate", 9600}, {"data_bits", 0}, {"flow_control", 0}, {"parity", 0}, {"stop_bits", 0}};
}

void WriteToPort(const TPty& pty, const std::string& bytes) {
  ASSERT_EQ(::write(pty.Master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// --- opening ------------------------------------------------------------------------------------

struct TParameterCase {
  const char* name;
  std::function<void(Json& data, const std::string& pty, const std::filesystem::path& folder)> change;
  bool opens;
};

void PrintTo(const TParameterCase& row, std::ostream* out) { *out << row.name; }

class SerialParameters : public ::testing::TestWithParam<TParameterCase> {};

TEST_P(SerialParameters, OpenOrAreRefused) {
  TPty pty;
  TempDir folder;
  const auto file = folder.Write("notes.txt", "the user's own words");
  TSessionPage page(PtyOptions({pty.Path(), file.string()}));
  Json data = LineSettings(pty.Path());
  GetParam().change(data, pty.Path(), folder.path());
  page.Send(kSerialId, "serial", data);
  const auto replies = page.WaitForReplies(1);
  ASSERT_FALSE(replies.empty());
  if (GetParam().opens) {
    EXPECT_EQ(replies, std::vector<Json>{MessageReply(kSerialId, {{"result", "Open"}})});
    EXPECT_EQ(page.LiveSessions(), 1u);
  } else {
    EXPECT_EQ(page.WaitForReplies(2),
              (std::vector<Json>{ErrorReply(kSerialId, kErrSerialParameters), LastReply(kSerialId)}));
    EXPECT_EQ(page.LiveSessions(), 0u);
  }
  EXPECT_EQ(ReadFile(file), "the user's own words");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialParameters,
    ::testing::Values(
        TParameterCase{"AllCodesZero", [](Json&, auto&, auto&) {}, true},
        TParameterCase{"HighestCodes",
                       [](Json& d, auto&, auto&) {
                         d["data_bits"] = 3;
                         d["flow_control"] = 3;
                         d["parity"] = 4;
                         d["stop_bits"] = 2;
                       },
                       true},
        TParameterCase{"OddBaudRate", [](Json& d, auto&, auto&) { d["baud_rate"] = 250000; }, true},
        TParameterCase{"NoPort", [](Json& d, auto&, auto&) { d.erase("port"); }, false},
        TParameterCase{"BaudRateZero", [](Json& d, auto&, auto&) { d["baud_rate"] = 0; }, false},
        TParameterCase{"BaudRateNegative", [](Json& d, auto&, auto&) { d["baud_rate"] = -9600; }, false},
        TParameterCase{"BaudRateAsText", [](Json& d, auto&, auto&) { d["baud_rate"] = "9600"; }, false},
        TParameterCase{"NoDataBits", [](Json& d, auto&, auto&) { d.erase("data_bits"); }, false},
        TParameterCase{"DataBitsTooHigh", [](Json& d, auto&, auto&) { d["data_bits"] = 4; }, false},
        TParameterCase{"FlowControlTooHigh", [](Json& d, auto&, auto&) { d["flow_control"] = 4; }, false},
        TParameterCase{"ParityTooHigh", [](Json& d, auto&, auto&) { d["parity"] = 5; }, false},
        TParameterCase{"StopBitsTooHigh", [](Json& d, auto&, auto&) { d["stop_bits"] = 3; }, false},
        TParameterCase{"NegativeParity", [](Json& d, auto&, auto&) { d["parity"] = -2; }, false},
        // Only what the serial-port list names is opened.
        TParameterCase{"TheUsersTerminal", [](Json& d, auto&, auto&) { d["port"] = "/dev/tty"; }, false},
        TParameterCase{"AnotherPseudoTerminal", [](Json& d, auto&, auto&) { d["port"] = "/dev/ptmx"; }, false},
        TParameterCase{"AnUnlistedFile", [](Json& d, auto&, auto&) { d["port"] = "/etc/passwd"; }, false},
        // Listed by mistake, a file is still no serial port.
        TParameterCase{"AListedRegularFile",
                       [](Json& d, auto&, const std::filesystem::path& folder) {
                         d["port"] = (folder / "notes.txt").string();
                       },
                       false},
        TParameterCase{"ALinkToThePort",
                       [](Json& d, const std::string& pty, const std::filesystem::path& folder) {
                         std::filesystem::create_symlink(pty, folder / "link");
                         d["port"] = (folder / "link").string();
                       },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TTermiosCase {
  const char* name;
  Json codes;  // data_bits, flow_control, parity, stop_bits, baud_rate
  tcflag_t cflag;
  tcflag_t iflag;
  std::uint32_t baud;
};

void PrintTo(const TTermiosCase& row, std::ostream* out) { *out << row.name; }

class SerialTermios : public ::testing::TestWithParam<TTermiosCase> {};

TEST_P(SerialTermios, ReachTheTerminal) {
  TPty pty;
  TSessionPage page(PtyOptions({pty.Path()}));
  Json data = LineSettings(pty.Path());
  for (const auto& [key, value] : GetParam().codes.items()) data[key] = value;
  page.Send(kSerialId, "serial", data);
  ASSERT_EQ(page.WaitForReplies(1), std::vector<Json>{MessageReply(kSerialId, {{"result", "Open"}})});
  termios2 tio{};
  ASSERT_EQ(::ioctl(pty.Master(), TCGETS2, &tio), 0);
  // A pseudo-terminal always keeps 8 data bits without parity; stop bits and RTS/CTS it keeps as set.
  EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), GetParam().cflag);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), GetParam().iflag);
  EXPECT_EQ(tio.c_ospeed, GetParam().baud);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialTermios,
    ::testing::Values(
        TTermiosCase{"HardwareTwoStopBits",
                     {{"flow_control", 2}, {"stop_bits", 2}, {"data_bits", 1}, {"parity", 2}, {"baud_rate", 250000}},
                     CSTOPB | CRTSCTS, 0, 250000},
        TTermiosCase{"Software", {{"flow_control", 1}, {"baud_rate", 4800}}, 0, IXON | IXOFF, 4800},
        TTermiosCase{"NoLineControl", {{"flow_control", 3}, {"stop_bits", 1}}, CSTOPB, 0, 9600}),
    [](const auto& info) { return std::string(info.param.name); });

// --- busy ports ---------------------------------------------------------------------------------

TEST(SerialBusy, APortReleasedLaterOpensWithoutHoldingTheGuiThread) {
  TPty pty;
  TSessionPage page(PtyOptions({pty.Path()}));
  auto holder = std::make_unique<TSerialPort>(TSerialSettings{pty.Path()}, TSerialPorts("/nonexistent", {pty.Path()}));
  holder->Open();
  const int before = page.gui.Posts();
  page.Send(kSerialId, "serial", LineSettings(pty.Path()));  // returns while the port is still held
  // A few retries have come and gone on the GUI thread, which answers meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return page.gui.Posts() >= before + 3; }));
  page.Drain();
  EXPECT_TRUE(page.Replies().empty());
  holder.reset();
  EXPECT_EQ(page.WaitForReplies(1), std::vector<Json>{MessageReply(kSerialId, {{"result", "Open"}})});
}

TEST(SerialBusy, APortNeverReleasedTimesOut) {
  TPty pty;
  auto options = PtyOptions({pty.Path()});
  options.serialOpenLimit = 300ms;
  TSessionPage page(options);
  TSerialPort holder(TSerialSettings{pty.Path()}, TSerialPorts("/nonexistent", {pty.Path()}));
  holder.Open();
  page.Send(kSerialId, "serial", LineSettings(pty.Path()));
  EXPECT_EQ(page.WaitForReplies(2),
            (std::vector<Json>{ErrorReply(kSerialId, "Could not open the port " + pty.Path() + ". Timeout"), LastReply(kSerialId)}));
  EXPECT_EQ(page.LiveSessions(), 0u);
}

TEST(SerialBusy, ClosingWhileOpeningEndsTheRequest) {
  TPty pty;
  TSessionPage page(PtyOptions({pty.Path()}));
  auto holder = std::make_unique<TSerialPort>(TSerialSettings{pty.Path()}, TSerialPorts("/nonexistent", {pty.Path()}));
  holder->Open();
  page.Send(kSerialId, "serial", LineSettings(pty.Path()));
  page.Send(kSerialId, "serial", {{"close", true}});
  EXPECT_EQ(page.Replies(), std::vector<Json>{LastReply(kSerialId)});
  EXPECT_EQ(page.LiveSessions(), 0u);
  // The retries ended with the request: the port, once free, is not taken.
  holder.reset();
  TSerialPort again(TSerialSettings{pty.Path()}, TSerialPorts("/nonexistent", {pty.Path()}));
  EXPECT_NO_THROW(again.Open());
}

// A port that is not plugged in yet is waited for like a busy one.
TEST(SerialBusy, APortNotPluggedInIsWaitedFor) {
  TempDir sysfs;
  auto options = PtyOptions({});
  options.serialPorts = TSerialPorts(sysfs.path());
  options.serialOpenLimit = 200ms;
  TSessionPage page(options);
  page.Send(kSerialId, "serial", LineSettings("/dev/ttyUSB97"));
  EXPECT_EQ(page.WaitForReplies(2),
            (std::vector<Json>{ErrorReply(kSerialId, "Could not open the port /dev/ttyUSB97. Timeout"), LastReply(kSerialId)}));
}

// A port this user may not open is refused at once with the reason; retrying would end, minutes later,
// in a "Timeout" that hides it. Runs in a child, which may have to give up root for it.
[[noreturn]] void OpenAPortWithoutAccess() {
  TPty pty;
  auto options = PtyOptions({pty.Path()});
  options.serialOpenLimit = std::chrono::hours(1);
  TSessionPage page(options);
  if (!LoseAccessTo(pty.Path())) std::_Exit(2);
  page.Send(kSerialId, "serial", LineSettings(pty.Path()));
  const std::vector<Json> replies = page.WaitForReplies(2);
  for (const Json& reply : replies) std::fprintf(stderr, "%s\n", WriteJsonLine(reply).c_str());
  const std::vector<Json> expected{ErrorReply(kSerialId, "Could not open the port " + pty.Path() + ". Permission denied"),
                                   LastReply(kSerialId)};
  std::_Exit(replies == expected && page.LiveSessions() == 0 ? 0 : 1);
}

TEST(SerialRefused, APortTheUserMayNotOpenIsReportedAtOnce) {
  // The child ends without destructors and may no longer be root: its page's folders go in one this
  // process removes.
  const TempDir scratch;
  const ScopedEnv temp("TMPDIR", scratch.path().string());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenAPortWithoutAccess(), ::testing::ExitedWithCode(0), "");
}

// --- an open session ----------------------------------------------------------------------------

class OpenSerialSession : public ::testing::Test {
 protected:
  OpenSerialSession() : device(std::make_unique<TPty>()), pty(*device), page(PtyOptions({pty.Path()})) {}
  void SetUp() override { Open(LineSettings(pty.Path())); }
  void Open(const Json& data) {
    page.Send(kSerialId, "serial", data);
    ASSERT_EQ(page.WaitForReplies(1), std::vector<Json>{MessageReply(kSerialId, {{"result", "Open"}})});
  }
  // The device sends bytes, and the session has had them (the reader's notification has run).
  void DeviceSends(const std::string& bytes) {
    const int before = page.gui.Posts();
    WriteToPort(pty, bytes);
    ASSERT_TRUE(WaitUntil([&] { return page.gui.Posts() > before; }));
    page.Drain();
  }
  std::vector<Json> DataSince(std::size_t first) {
    std::vector<Json> data;
    const auto replies = page.Replies();
    for (std::size_t i = first; i < replies.size(); ++i) data.push_back(replies[i]);
    return data;
  }

  std::unique_ptr<TPty> device;
  TPty& pty;
  TSessionPage page;
};

struct TReceiveCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> replies;
};

void PrintTo(const TReceiveCase& row, std::ostream* out) { *out << row.name; }

class SerialReceive : public OpenSerialSession, public ::testing::WithParamInterface<TReceiveCase> {};

TEST_P(SerialReceive, CutsAtLineEnds) {
  for (const auto& read : GetParam().reads) DeviceSends(read);
  std::vector<Json> expected;
  for (const auto& text : GetParam().replies) expected.push_back(MessageReply(kSerialId, {{"data", text}}));
  page.WaitForReplies(1 + expected.size());
  EXPECT_EQ(DataSince(1), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialReceive,
    ::testing::Values(TReceiveCase{"OneLine", {"OK\r\n"}, {"OK\r\n"}},
                      TReceiveCase{"CarriageReturnThenLineFeed", {"OK\r", "\n"}, {"OK\r", "\n"}},
                      TReceiveCase{"CollectedUntilTheLineEnds", {"abc", "def\n"}, {"abcdef\n"}},
                      TReceiveCase{"ALineEndInsideWaits", {"a\nb", "c\r"}, {"a\nbc\r"}},
                      TReceiveCase{"NothingWithoutALineEnd", {"abc"}, {}},
                      // A character split between two reads arrives whole.
                      TReceiveCase{"SplitCharacter", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9\n"}},
                      TReceiveCase{"InvalidBytesRepaired", {"a\xFF\n"}, {"a\xEF\xBF\xBD\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text for the port can be as large as a message: it goes out without a copy on the GUI thread.
TEST_F(OpenSerialSession, LargeDataGoesOutWithoutACopyOnTheGuiThread) {
  std::string bytes(4 << 20, 'd');
  bytes.back() = 'e';
  EXPECT_EQ(page.SendCountingCopies(kSerialId, "serial", {{"data", bytes}}, bytes.size()), 0u);
  EXPECT_TRUE(pty.Read(bytes.size()) == bytes);
}

TEST_F(OpenSerialSession, DataGoesOutByteExact) {
  const std::string bytes = "a\r\nb\x01\x11\xC3\xA9";
  page.Send(kSerialId, "serial", {{"data", bytes}});
  EXPECT_EQ(pty.Read(bytes.size()), bytes);
  EXPECT_EQ(page.Replies().size(), 1u);  // writing is not answered
}

// A device that does not read holds the session's write beside the GUI thread: the page's other
// requests are answered meanwhile, and the session's next follow-up is answered only after the write.
TEST_F(OpenSerialSession, ADeviceThatDoesNotReadHoldsNoOtherRequest) {
  const std::string bytes(256 * 1024, 'w');  // far more than the terminal holds unread
  page.Send(kSerialId, "serial", {{"data", bytes}});
  page.Send(kSerialId, "serial", {{"close", false}, {"data", "after"}});
  page.Send("p1", "ping", Json::object());
  EXPECT_TRUE(JsonBool(page.WaitForLast("p1").back(), "last"));
  EXPECT_EQ(page.RepliesOf(kSerialId).size(), 1u);  // still only "Open"
  EXPECT_EQ(pty.Read(bytes.size() + 5), bytes + "after");
}

TEST_F(OpenSerialSession, CloseWithDataWritesNothing) {
  page.Send(kSerialId, "serial", {{"close", true}, {"data", "xyz"}});
  EXPECT_EQ(DataSince(1), std::vector<Json>{LastReply(kSerialId)});
  EXPECT_EQ(page.LiveSessions(), 0u);
  // The port is closed: the device side reads its end, with nothing before it.
  EXPECT_EQ(pty.Read(3), "");
}

TEST_F(OpenSerialSession, ADeviceThatHangsUpEndsTheRequest) {
  device.reset();  // the device side goes away
  EXPECT_EQ(page.WaitForReplies(3),
            (std::vector<Json>{MessageReply(kSerialId, {{"result", "Open"}}), ErrorReply(kSerialId, kErrDeviceClosed),
                               LastReply(kSerialId)}));
  EXPECT_EQ(page.LiveSessions(), 0u);
}

TEST_F(OpenSerialSession, ThePageGoingAwayClosesThePort) {
  WriteToPort(pty, "unread");
  page.Close();  // on this thread, while input may be on its way to the GUI thread
  page.Drain();
  TSerialPort again(TSerialSettings{pty.Path()}, TSerialPorts("/nonexistent", {pty.Path()}));
  EXPECT_NO_THROW(again.Open());
}

// --- modem lines --------------------------------------------------------------------------------

// A pseudo-terminal has no modem lines; this port records what is asked of them.
class TModemPort final : public TSerialPort {
 public:
  TModemPort(const TSerialSettings& settings, const TSerialPorts& ports, std::vector<std::string>& calls,
             std::mutex& lock)
      : TSerialPort(settings, ports), calls_(calls), lock_(lock) {}
  void SetRts(bool on) override { Record(on ? "rts on" : "rts off"); }
  void SetDtr(bool on) override { Record(on ? "dtr on" : "dtr off"); }
  bool Cts() override {
    Record("cts");
    return true;
  }
  bool Dsr() override {
    Record("dsr");
    return false;
  }

 private:
  void Record(const char* call) {
    std::lock_guard guard(lock_);
    calls_.push_back(call);
  }
  std::vector<std::string>& calls_;
  std::mutex& lock_;
};

struct TModemCase {
  const char* name;
  int flowControl;
  bool linesUsed;
};

void PrintTo(const TModemCase& row, std::ostream* out) { *out << row.name; }

class SerialModemLines : public ::testing::TestWithParam<TModemCase> {};

TEST_P(SerialModemLines, AreUsedOnlyWithoutFlowControl) {
  TPty pty;
  std::vector<std::string> calls;
  std::mutex lock;
  auto options = PtyOptions({pty.Path()});
  options.makeSerialPort = [&](const TSerialSettings& settings, const TSerialPorts& ports) {
    return std::make_unique<TModemPort>(settings, ports, calls, lock);
  };
  TSessionPage page(options);
  Json data = LineSettings(pty.Path());
  data["flow_control"] = GetParam().flowControl;
  page.Send(kSerialId, "serial", data);
  ASSERT_EQ(page.WaitForReplies(1).size(), 1u);
  // Any value counts as a question; rts and dtr take theirs as a switch.
  page.Send(kSerialId, "serial", {{"rts", true}, {"cts", false}, {"dtr", 0}, {"dsr", "?"}, {"data", "x"}});
  EXPECT_EQ(pty.Read(1), "x");  // written whatever the flow control
  std::vector<Json> expected{MessageReply(kSerialId, {{"result", "Open"}})};
  std::vector<std::string> expectedCalls;
  if (GetParam().linesUsed) {
    expected.push_back(MessageReply(kSerialId, {{"cts", true}}));
    expected.push_back(MessageReply(kSerialId, {{"dsr", false}}));
    expectedCalls = {"rts on", "cts", "dtr off", "dsr"};
  }
  EXPECT_EQ(page.Replies(), expected);
  std::lock_guard guard(lock);
  EXPECT_EQ(calls, expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialModemLines,
                         ::testing::Values(TModemCase{"None", 0, true}, TModemCase{"Software", 1, false},
                                           TModemCase{"Hardware", 2, false},
                                           TModemCase{"NoLineControl", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::test
