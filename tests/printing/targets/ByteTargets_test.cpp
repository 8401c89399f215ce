// The targets that copy a file's bytes to a device, each against a real device of its kind: a
// loopback listener, a pseudo-terminal, a socket pair handed to the RFCOMM seam.

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "devices/links/LinkTestSupport.h"
#include "fixtures/TcpSink.h"
#include "printing/targets/ClientPrintPrinterParser.h"
#include "printing/documents/FileRAW.h"
#include "printing/printer/Printer.h"
#include "printing/targets/PrinterTargetSteps.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

// Every byte value, and more than one port chunk of them.
std::string SampleData(std::size_t size) {
  // Within every 256 bytes, i*7 takes each byte value once because 7 is odd, and the i/256 term
  // shifts each block so that later blocks differ from the first.
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return data;
}

std::string Repeated(const std::string& data, int copies) {
  // Zero copies give an empty string.
  std::string all;
  for (int i = 0; i < copies; ++i) all += data;
  return all;
}

// The byte-sending targets are handed a printer like every target, and must not use it.
class TUnusedPrinter final : public TPrinter {};

class ByteTargets : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a socket whose peer has closed returns an error instead of
  // ending the process; the hang-up test expects that error as a message.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  ByteTargets() {
    info.folder = folder.path().string();
    info.file_name = "raw_1.bin";
  }

  void WriteJobFile(const std::string& data) { folder.Write(info.file_name, data); }

  // Prints with the given copies; the message of the failure, or empty.
  std::string PrintCopies(TClientPrintPrinterParser& target, int copies) {
    target.SetCopies(copies);
    // Any std::exception thrown by Print becomes its message, so a test can compare the text
    // directly.
    try {
      target.Print(info, unusedPrinter);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  test::TempDir folder;
  TJobFileRAW info;
  TPrinterTargetOptions options;
  // TUnusedPrinter adds nothing to TPrinter; it is passed only because Print takes a printer.
  TUnusedPrinter unusedPrinter;
};

// --- chunks -------------------------------------------------------------------------------------

struct TChunkCase {
  const char* name;
  std::size_t fileSize;
  std::size_t chunkSize;
  int copies;
  // The expected chunk sizes, in delivery order, across all copies.
  std::vector<std::size_t> chunks;
};

// Gives gtest the row's name in place of a byte dump of the struct.
void PrintTo(const TChunkCase& row, std::ostream* out) { *out << row.name; }

class TargetFileChunks : public ByteTargets, public ::testing::WithParamInterface<TChunkCase> {};

TEST_P(TargetFileChunks, ComeFromTheStartOfTheFileForEveryCopy) {
  const TChunkCase& row = GetParam();
  const std::string data = SampleData(row.fileSize);
  WriteJobFile(data);
  TTargetFile file(info, row.chunkSize);
  std::vector<std::size_t> chunks;
  std::string sent;
  // Every chunk is recorded by size and appended, so both the splitting and the order of the
  // copies are checked.
  file.SendCopies(row.copies, [&](std::string_view chunk) {
    chunks.push_back(chunk.size());
    sent += chunk;
  });
  EXPECT_EQ(chunks, row.chunks);
  // Compared with EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(sent == Repeated(data, row.copies));
}

constexpr std::size_t kMiB = 1024 * 1024;
// 2500 bytes in port chunks split as 1024, 1024 and 452, and the second copy starts again from
// byte 0. An empty file or zero copies never call the sink.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetFileChunks,
    ::testing::Values(TChunkCase{"PortChunksTwice", 2500, kPortChunkSize, 2, {1024, 1024, 452, 1024, 1024, 452}},
                      TChunkCase{"OneByte", 1, 10 * kMiB, 1, {1}},
                      TChunkCase{"NetworkChunks", 25 * kMiB, 10 * kMiB, 1, {10 * kMiB, 10 * kMiB, 5 * kMiB}},
                      TChunkCase{"EmptyFile", 0, kPortChunkSize, 3, {}},
                      TChunkCase{"NoCopies", 10, kPortChunkSize, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ByteTargets, AMissingFileFailsBeforeTheDeviceIsOpened) {
  test::TTcpSink sink;
  const auto target = CreatePrinterTarget({{"type", 4}, {"ip", "127.0.0.1"}, {"port", sink.Port()}});
  // No job file was written, so Print must fail, and the sink must have seen no finished
  // connection.
  EXPECT_NE(PrintCopies(*target, 1), "");
  EXPECT_EQ(sink.FinishedConnections(), 0);
}

// --- network printer ----------------------------------------------------------------------------

struct TNetworkCase {
  const char* name;
  std::size_t fileSize;
  int copies;
};

void PrintTo(const TNetworkCase& row, std::ostream* out) { *out << row.name; }

class NetworkPrinter : public ByteTargets, public ::testing::WithParamInterface<TNetworkCase> {};

TEST_P(NetworkPrinter, SendsTheFileOncePerCopy) {
  const std::string data = SampleData(GetParam().fileSize);
  WriteJobFile(data);
  test::TTcpSink sink;
  // "dns" is given beside "ip", and the expected name shows that the connection goes to "ip".
  const auto target = CreatePrinterTarget({{"type", 4}, {"ip", "127.0.0.1"}, {"dns", "ignored"}, {"port", sink.Port()}});
  EXPECT_EQ(PrintCopies(*target, GetParam().copies), "");
  // The sink must receive the file once per copy, with nothing between the copies.
  EXPECT_TRUE(sink.WaitForData(1) == Repeated(data, GetParam().copies));
  EXPECT_EQ(target->Name(), "127.0.0.1:" + std::to_string(sink.Port()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkPrinter,
                         ::testing::Values(TNetworkCase{"ThreeCopies", 70000, 3},
                                           TNetworkCase{"MoreThanOneChunk", 10 * kMiB + 3, 2},
                                           TNetworkCase{"NoCopiesConnectsButSendsNothing", 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bound loopback port nobody listens on.
int ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads
  // back.
  const TUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("bind");
  return ntohs(address.sin_port);
}

TEST_F(ByteTargets, ARefusedNetworkPrinterFailsWithTheErrno) {
  WriteJobFile("data");
  const int port = ClosedPort();
  // Only "dns" is given here; the target connects to it and is named by it.
  const auto target = CreatePrinterTarget({{"type", 4}, {"dns", "127.0.0.1"}, {"port", port}});
  // The message ends with the errno of the refused connect.
  EXPECT_EQ(PrintCopies(*target, 1), "Could not connect to the network printer. Connection Error: 111");
  EXPECT_EQ(target->Name(), "127.0.0.1:" + std::to_string(port));
}

// A listener that never accepts and whose backlog is full: the kernel drops further handshakes, so a
// connect neither succeeds nor is refused.
class TFullListener {
 public:
  TFullListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 0) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("listen");
    port_ = ntohs(address.sin_port);
    // Fill the queue until a handshake stays unanswered.
    for (int i = 0; i < 16; ++i) {
      // Non-blocking, so connect returns EINPROGRESS at once and Completes waits at most 200 ms
      // for the handshake.
      TUniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      const int result = ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      // A filler whose handshake does not finish in time shows the queue is full, because earlier
      // fillers took the queued slots.
      const bool pending = result != 0 && errno == EINPROGRESS && !Completes(filler.get());
      // Every filler is kept open, since closing one would free its place in the queue.
      fillers_.push_back(std::move(filler));
      if (pending) return;
    }
    // Sixteen finished handshakes mean the queue never filled, and the test cannot run.
    throw std::runtime_error("the backlog never filled");
  }
  int Port() const { return port_; }

 private:
  static bool Completes(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    // Returns false only when poll times out or fails; any reported event, writability or an
    // error, counts as finished.
    return ::poll(&entry, 1, 200) > 0;
  }
  TUniqueFd listener_;
  std::vector<TUniqueFd> fillers_;
  int port_ = 0;
};

TEST_F(ByteTargets, ANetworkPrinterThatNeverAnswersTimesOut) {
  WriteJobFile("data");
  TFullListener listener;
  const auto target = CreatePrinterTarget({{"type", 4}, {"ip", "127.0.0.1"}, {"port", listener.Port()}});
  // The connect attempt must give up with the timeout errno rather than hang.
  EXPECT_EQ(PrintCopies(*target, 1), "Could not connect to the network printer. Connection Error: 110");
}

TEST_F(ByteTargets, ANetworkPrinterThatHangsUpFailsTheJob) {
  // Five copies of 4 MiB are far more than the socket buffers hold, so the target is still writing
  // when the peer closes.
  WriteJobFile(SampleData(4 * kMiB));
  // Accepts, then closes without reading: the rest of the job cannot be delivered.
  const TUniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The peer is closed as soon as accept returns, when the lambda's TUniqueFd goes out of scope.
  auto hangUp = std::async(std::launch::async, [&] { TUniqueFd peer(::accept(listener.get(), nullptr, nullptr)); });

  const auto target = CreatePrinterTarget({{"type", 4}, {"ip", "127.0.0.1"}, {"port", ntohs(address.sin_port)}});
  const std::string message = PrintCopies(*target, 5);
  // Waited for after Print so the accept thread has finished before the listener is destroyed.
  hangUp.get();
  // rfind at 0 checks that the message starts with the prefix; the detail after " - " is only
  // checked to be there.
  EXPECT_EQ(message.rfind("Could not send to the network printer. Socket Error: ", 0), 0u) << message;
  EXPECT_TRUE(message.find(" - ") != std::string::npos) << message;
}

// --- ports --------------------------------------------------------------------------------------

// The device end of a pty, passing bytes through unchanged as a printer's port would.
class TRawPty : public test::TPty {
 public:
  TRawPty() {
    termios settings{};
    if (::tcgetattr(Master(), &settings) != 0) throw std::runtime_error("tcgetattr");
    ::cfmakeraw(&settings);
    if (::tcsetattr(Master(), TCSANOW, &settings) != 0) throw std::runtime_error("tcsetattr");
  }
};

Json PortJson(int type, const std::string& port) {
  // Type 2 needs only the port; type 3 also carries its line settings.
  if (type == 2) return {{"type", 2}, {"port", port}};
  return {{"type", 3},      {"port", port},   {"baud_rate", 19200}, {"data_bits", 0},
          {"flow_control", 0}, {"parity", 0}, {"stop_bits", 0}};
}

struct TPortCase {
  const char* name;
  int type;
};

void PrintTo(const TPortCase& row, std::ostream* out) { *out << row.name; }

class PortPrinters : public ByteTargets, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(PortPrinters, WriteTheFileOncePerCopy) {
  const std::string data = SampleData(2500);
  WriteJobFile(data);
  TRawPty pty;
  // The pseudo-terminal stands in for a real port only through the lists' seams.
  options.serialPorts = TSerialPorts("/nonexistent-sysfs", {pty.Path()});
  // The pty path is in both lists, the serial ports and the extra printer ports, so either kind of
  // target accepts it.
  options.extraPrinterPorts = {pty.Path()};
  const auto target = CreatePrinterTarget(PortJson(GetParam().type, pty.Path()), options);
  // Reading starts before Print and runs beside it, so the pty's buffer is drained while the
  // target writes two copies.
  auto received = std::async(std::launch::async, [&] { return pty.Read(data.size() * 2); });
  EXPECT_EQ(PrintCopies(*target, 2), "");
  EXPECT_TRUE(received.get() == data + data);
  EXPECT_EQ(target->Name(), pty.Path());
}

struct TNotAPortCase {
  const char* name;
  int type;
  const char* kind;  // file, fifo, directory, pty (a terminal the seam does not add), null (/dev/null)
};

void PrintTo(const TNotAPortCase& row, std::ostream* out) { *out << row.name; }

class NotAPort : public ByteTargets, public ::testing::WithParamInterface<TNotAPortCase> {};

// Only devices of the right kind are written to: a page must not be able to overwrite a user's file,
// write into the user's terminal or hang the agent on a FIFO.
TEST_P(NotAPort, IsRefusedAndLeftUnchanged) {
  WriteJobFile("overwritten?");
  const std::string kind = GetParam().kind;
  std::filesystem::path port = folder / "port";
  // The terminal is made in every case, so the final check always has a master to ask whether
  // anything reached it.
  TRawPty terminal;
  if (kind == "file") folder.Write("port", "the user's own file");
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);
  }
  if (kind == "directory") std::filesystem::create_directory(port);
  // This pty is in neither of the options' lists, so it is a terminal but not an allowed port.
  if (kind == "pty") port = terminal.Path();
  if (kind == "null") port = "/dev/null";

  const auto target = CreatePrinterTarget(PortJson(GetParam().type, port.string()), options);
  const std::string message = PrintCopies(*target, 1);
  // The two kinds refuse with different messages; the parallel one quotes the port.
  if (GetParam().type == 2)
    EXPECT_EQ(message, "Could not print to port \"" + port.string() + "\"");
  else
    EXPECT_EQ(message, port.string() + " is not a serial port");
  if (kind == "file") {
    EXPECT_EQ(test::ReadFile(port), "the user's own file");
  }
  int unread = -1;
  // FIONREAD on the master counts bytes written to the terminal that nobody has read.
  ASSERT_EQ(::ioctl(terminal.Master(), FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0);  // nothing reached the terminal
}

INSTANTIATE_TEST_SUITE_P(Cases, PortPrinters,
                         ::testing::Values(TPortCase{"Parallel", 2}, TPortCase{"Serial", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, NotAPort,
                         ::testing::Values(TNotAPortCase{"ParallelFile", 2, "file"},
                                           TNotAPortCase{"ParallelFifo", 2, "fifo"},
                                           TNotAPortCase{"ParallelDirectory", 2, "directory"},
                                           TNotAPortCase{"ParallelTerminal", 2, "pty"},
                                           TNotAPortCase{"ParallelNull", 2, "null"},
                                           TNotAPortCase{"SerialFile", 3, "file"},
                                           TNotAPortCase{"SerialFifo", 3, "fifo"},
                                           TNotAPortCase{"SerialTerminal", 3, "pty"},
                                           TNotAPortCase{"SerialNull", 3, "null"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ByteTargets, AMissingPortFails) {
  WriteJobFile("data");
  const std::string missing = (folder / "no-such-port").string();
  // The path is listed as an extra port, so the failure comes from opening the missing path and
  // not from the list.
  options.extraPrinterPorts = {missing};
  const auto parallel = CreatePrinterTarget(PortJson(2, missing), options);
  EXPECT_EQ(PrintCopies(*parallel, 1), "Could not print to port \"" + missing + "\"");
  // A serial port may still be plugged in: it is waited for, within the limit.
  const test::TempDir sysfs;  // lists no port
  options.serialPorts = TSerialPorts(sysfs.path());
  // A zero limit makes the wait for the serial port end at once, with Timeout.
  options.serialOpenLimit = 0ms;
  const auto serial = CreatePrinterTarget(PortJson(3, "/dev/ttyUSB97"), options);
  EXPECT_EQ(PrintCopies(*serial, 1), "Could not open port /dev/ttyUSB97. Timeout");
}

// --- Bluetooth ----------------------------------------------------------------------------------

constexpr const char* kBluetoothFailure = "Error while printing to bluetooth printer. Details: ";

TEST_F(ByteTargets, BluetoothSendsTheFileOncePerCopyOnTheChannel) {
  const std::string data = SampleData(5000);
  WriteJobFile(data);
  test::TSocketPair pair;
  std::uint64_t connectedAddress = 0;
  int connectedChannel = 0;
  // The connector seam stands in for the RFCOMM connect. It records the address and channel the
  // target asked for and hands back the near end of a socket pair as the link.
  options.rfcommConnector = [&](std::uint64_t address, int channel, std::chrono::milliseconds, const std::stop_token&) {
    connectedAddress = address;
    connectedChannel = channel;
    return TRfcommConnection{std::move(pair.near), "", 0};
  };
  const auto target =
      CreatePrinterTarget({{"type", 6}, {"address", "ab:cd:ef:12:34:56"}, {"channel", 4}}, options);
  EXPECT_EQ(PrintCopies(*target, 3), "");  // the channel closes when Print returns
  // Reading the far end to its end returns only once the near end is closed, which happens when
  // Print returns.
  EXPECT_TRUE(test::ReadToEnd(pair.far.get()) == Repeated(data, 3));
  // The colon-separated address is read as 48 bits of hex, so ab:cd:ef:12:34:56 gives
  // 0xABCDEF123456.
  EXPECT_EQ(connectedAddress, 0xABCDEF123456u);
  EXPECT_EQ(connectedChannel, 4);
  // A Bluetooth target reports an empty name.
  EXPECT_EQ(target->Name(), "");
}

TEST_F(ByteTargets, BluetoothFailuresCarryTheLinksMessage) {
  WriteJobFile("data");
  bool connected = false;
  options.rfcommConnector = test::RefusingConnector(connected);
  // A non-hex address fails, and the message quotes the address and channel.
  const auto badAddress = CreatePrinterTarget({{"type", 6}, {"address", "printer"}, {"channel", 1}}, options);
  EXPECT_EQ(PrintCopies(*badAddress, 1), std::string(kBluetoothFailure) + "Invalid Address `printer` Channel `1`");
  const auto badChannel =
      CreatePrinterTarget({{"type", 6}, {"address", "AB:CD:EF:12:34:56"}, {"channel", 31}}, options);
  // Channel 31 fails with an error at the Connect step.
  EXPECT_EQ(PrintCopies(*badChannel, 1),
            std::string(kBluetoothFailure) + "Could not connect to `AB:CD:EF:12:34:56` Channel `31` - Error at Connect: 22");
  // The flag given to the refusing connector is still false after both attempts.
  EXPECT_FALSE(connected);
}

TEST_F(ByteTargets, BluetoothOnThisKernelFailsAtTheSocket) {
  // Probes whether this kernel can create an RFCOMM socket at all.
  const TUniqueFd probe(::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* RFCOMM */));
  // errno is saved straight after socket(), before later calls can change it.
  const int kernelError = errno;
  if (probe) GTEST_SKIP() << "this machine has Bluetooth; the test does not reach for a real device";
  WriteJobFile("data");
  // With no options, the target makes its own socket, which must fail with the errno the probe
  // saw.
  const auto target = CreatePrinterTarget({{"type", 6}, {"address", "AB:CD:EF:12:34:56"}, {"channel", 1}});
  EXPECT_EQ(PrintCopies(*target, 1), std::string(kBluetoothFailure) +
                                         "Could not connect to `AB:CD:EF:12:34:56` Channel `1` - Error at Socket: " +
                                         std::to_string(kernelError));
}

}  // namespace
}  // namespace kestrane
