// Raw print jobs through the running agent (the real executable, headless, in a machine of its own)
// beside `lp -o raw` on the same socket queue of a private cupsd, interleaved over several rounds.
// Prints each figure's median, spread and the ratio of the medians, the agent's peak memory growth for
// the large job and its resident memory per idle page. It measures; it asserts nothing.
// Usage: kestrane_bench_printjob <agent executable>
// Environment: BENCH_ROUNDS (5), BENCH_BIG_ROUNDS (3), BENCH_BIG_MB (1024), BENCH_SERIES (200).
// With BENCH_SPOOLER_RATES set it measures instead how often the agent asks the spooler (bench/spoolerload.sh):
// BENCH_WINDOW_S (20), BENCH_ROUNDS (3) and BENCH_SERIES (50).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/ConfigManager.h"
#include "bench/BenchAgent.h"
#include "core/Json.h"
#include "fixtures/CupsTestServer.h"
#include "platform/system/ChildProcess.h"
#include "fixtures/net/WsClient.h"
#include "server/sites/SiteLists.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/Listening.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using namespace bench;

// The queue name is used three ways: the socket queue is created under it, `lp -d` is given it,
// and the job's printer description in WriteJob names it. SendLp also finds the job number in `lp`
// output as the text that follows "bench-".
constexpr const char* kQueue = "bench";

// A device that only counts what it receives.
class TCountingSink {
 public:
  // A thread accepts one connection at a time and reads each one to its end before it accepts the
  // next. It stops only when accept4 fails, and the destructor brings that about by shutting the
  // listener down.
  TCountingSink() {
    listener_ = ListenOnLoopback(port_, "sink");
    thread_ = std::thread([this] {
      // This 1 MB buffer is reused for every connection, so a read returns at most 1 MB at once.
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        bool first = true;
        // The first chunk of each connection resets firstByte_, and every chunk moves lastByte_.
        // Both times therefore describe only the latest connection, which is the job the spooler
        // sent last.
        for (ssize_t got; (got = ::read(peer, buffer.data(), buffer.size())) > 0;) {
          const auto now = Clock::now();
          std::lock_guard guard(timesLock_);
          if (first) firstByte_ = now;
          first = false;
          lastByte_ = now;
          // received_ adds up over all connections and is never reset. Callers take a difference
          // from an earlier reading to count one job.
          received_ += got;
        }
        ::close(peer);
      }
    });
  }
  // The shutdown comes before close so that the accept4 blocked in the thread fails and the thread
  // returns. Without it, join could wait forever.
  ~TCountingSink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }
  // This reads the atomic without taking timesLock_; only the two time stamps are guarded by the
  // lock.
  std::int64_t Received() const { return received_; }
  // When the device's latest connection brought its first and its latest bytes.
  std::pair<Clock::time_point, Clock::time_point> LastJobTimes() {
    std::lock_guard guard(timesLock_);
    return {firstByte_, lastByte_};
  }
  // Polls every millisecond until `total` bytes have arrived or five minutes pass. On timeout it
  // returns quietly, and the caller then times whatever had arrived.
  void WaitFor(std::int64_t total) const {
    const auto until = Clock::now() + std::chrono::minutes(5);
    while (received_ < total && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::int64_t> received_{0};
  std::mutex timesLock_;
  Clock::time_point firstByte_, lastByte_;
  std::thread thread_;
};

// Puts the low byte first: 1024 (0x400) becomes the bytes 00 04 00 00.
std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Bytes run through 'A' to 'Z' and start over; `from` shifts the start, so Pattern(3, 25) gives
// "ZAB".
std::string Pattern(std::size_t size, std::size_t from = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (from + i) % 26);
  return bytes;
}

// A default time_point means the event was not seen. ReadJobReplies relies on this to record only
// the first id and to detect a job that never reported done.
struct TJobTimes {
  Clock::time_point firstByte, lastByte, firstId, done;
};

// The replies to a job sent, until the last.
void ReadJobReplies(test::TWsClient& page, TJobTimes& times) {
  // Reads replies until one has "last" set. Any reply of type "error" throws with the whole reply,
  // so a failed job never adds a figure.
  for (;;) {
    const Json reply = Json::parse(page.ReadText());
    if (JsonString(reply, "type") == "error") throw std::runtime_error(reply.dump());
    const Json data = JsonObject(reply, "data");
    // Only the first reply whose data carries a positive id is timed; later replies with ids leave
    // the time alone.
    if (times.firstId == Clock::time_point{} && JsonInt(data, "id", -1) > 0) times.firstId = Clock::now();
    if (JsonString(data, "result") == "ClientPrintJob done") times.done = Clock::now();
    if (JsonBool(reply, "last")) break;
  }
  if (times.done == Clock::time_point{}) throw std::runtime_error("the job did not end with \"ClientPrintJob done\"");
}

// Sends one raw job of `size` bytes in 1 MB frames, without waiting for any reply.
TJobTimes WriteJob(test::TWsClient& page, std::int64_t size, const std::string& id,
                   const std::function<void(std::int64_t sent)>& progress = {}) {
  // The printer description goes after the data, in the tail: type 1 with the queue's name.
  const std::string printer = fmt::format(R"({{"type": 1, "name": "{}"}})", kQueue);
  constexpr std::int64_t kFrame = 1 << 20;
  TJobTimes times;
  times.firstByte = Clock::now();
  // Layout on the wire: "cpj" and byte 0x02, the data length as 32 bits little-endian, `size`
  // pattern bytes, the printer JSON, two zero bytes, then the job id.
  const std::string head = std::string("cpj\x02", 4) + Le32(static_cast<std::uint32_t>(size));
  const std::string tail = printer + std::string(2, '\0') + id;
  // The second argument of WriteSome is true only on the last piece. A job of 1 MB or less
  // therefore goes out as one message: 8 head bytes, the data, and the tail.
  if (size <= kFrame) {
    page.WriteSome(head + Pattern(static_cast<std::size_t>(size)) + tail, true);
  } else {
    page.WriteSome(head, false);
    const std::string frame = Pattern(kFrame);
    // For 2.5 MB this writes pieces of 1 MB, 1 MB and 0.5 MB (the last cut from `frame`), and
    // progress hears 1, 2 and 2.5 MB.
    for (std::int64_t sent = 0; sent < size; sent += kFrame) {
      const std::int64_t n = std::min(kFrame, size - sent);
      page.WriteSome(n == kFrame ? frame : frame.substr(0, static_cast<std::size_t>(n)), false);
      if (progress) progress(sent + n);
    }
    page.WriteSome(tail, true);
  }
  // This marks when the page's last write returned, not when the agent received it.
  times.lastByte = Clock::now();
  return times;
}

// Sends one raw job and reads the replies until the last.
TJobTimes SendJob(test::TWsClient& page, std::int64_t size, const std::string& id,
                  const std::function<void(std::int64_t sent)>& progress = {}) {
  // SpoolerRates calls WriteJob and ReadJobReplies separately, so it can re-enable the queue
  // between them; this function does both in a row.
  TJobTimes times = WriteJob(page, size, id, progress);
  ReadJobReplies(page, times);
  return times;
}

struct TLpTimes {
  Clock::time_point start, queued, done;
};

// `lp` and then the spooler's report of the job's end, asked as often as the agent's watcher asks.
TLpTimes SendLp(const test::TCupsTestServer& cups, const std::filesystem::path& file) {
  // `queued` is taken when `lp` returns. The job number is the digits after "bench-": stoi of "42
  // (1 file(s))" gives 42.
  TLpTimes times;
  times.start = Clock::now();
  const std::string out = RunProcessChecked({"lp", "-d", kQueue, "-o", "raw", file.string()});
  times.queued = Clock::now();
  const int id = std::stoi(out.substr(out.find(std::string(kQueue) + "-") + std::string(kQueue).size() + 1));
  for (;;) {
    const auto job = cups.Job(id);
    // IPP job states 7, 8 and 9 (canceled, aborted, completed) all count as ended. There is no
    // time limit, so a job that never ends stalls the bench here.
    if (job && job->State >= 7) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  times.done = Clock::now();
  return times;
}

// What the loopback socket carries: the file written straight to the device, as `cat` to it would.
double SinkRate(TCountingSink& sink, const std::filesystem::path& file) {
  // The rate is whole megabytes (size >> 20) divided by the seconds from start to the sink's last
  // byte. A 1024 MB file that takes 2 s gives 512 MB/s.
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  const std::int64_t before = sink.Received();
  const auto start = Clock::now();
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(sink.Port()));
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("sink connect");
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The gcount test lets the last, shorter chunk through after read has failed at end of file.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    // send may take fewer bytes than it was offered, so the loop resends the rest of the chunk.
    for (std::streamsize done = 0; done < in.gcount();) {
      const ssize_t sent = ::send(socket, buffer.data() + done, static_cast<std::size_t>(in.gcount() - done), MSG_NOSIGNAL);
      if (sent <= 0) throw std::runtime_error("sink send");
      done += sent;
    }
  }
  ::close(socket);
  // close returns before the sink has read everything, so the timing waits until the sink has
  // counted every byte of this file.
  sink.WaitFor(before + size);
  return static_cast<double>(size >> 20) / std::chrono::duration<double>(sink.LastJobTimes().second - start).count();
}

// Replies carrying other ids are skipped, for example late replies to an earlier request. The time
// runs to the first reply with this id.
double RoundTrip(test::TWsClient& page, const std::string& id) {
  const auto start = Clock::now();
  page.WriteText(fmt::format(R"({{"id": "{}", "type": "ping", "data": "{{}}"}})", id));
  for (;;) {
    const Json reply = Json::parse(page.ReadText());
    if (JsonString(reply, "id") == id) return Ms(Clock::now() - start);
  }
}

// `unit` is passed to each series' Text; `goal` is printed as it stands.
struct TRow {
  std::string measure;
  std::string peerName;
  const char* unit;
  TSeries agent, peer;
  std::string goal;
};

void PrintTable(const std::vector<TRow>& rows, int rounds, int bigRounds) {
  std::cout << fmt::format("\nmedian [min-max] over {} rounds ({} for the large job and the series)\n\n", rounds,
                           bigRounds);
  std::cout << "| measure | agent | peer | ratio | goal |\n| --- | --- | --- | --- | --- |\n";
  for (const TRow& row : rows) {
    const double peer = row.peer.Median();
    // The ratio is agent median over peer median. It shows "-" when the peer has no values or its
    // median is zero.
    const std::string ratio = row.peer.values.empty() || peer == 0 ? "-" : fmt::format("{:.2f}", row.agent.Median() / peer);
    std::cout << fmt::format("| {} | {} | {} {} | {} | {} |\n", row.measure, row.agent.Text(row.unit), row.peerName,
                             row.peer.Text(row.unit), ratio, row.goal);
  }
}

int Bench(const std::filesystem::path& executable) {
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  const int bigRounds = std::max(1, EnvInt("BENCH_BIG_ROUNDS", 3));
  // BENCH_BIG_MB is in megabytes and is shifted into bytes; the default 1024 gives 1 GiB.
  const std::int64_t bigSize = std::int64_t{std::max(1, EnvInt("BENCH_BIG_MB", 1024))} << 20;
  const int series = std::max(1, EnvInt("BENCH_SERIES", 200));

  test::TCupsTestServer cups;
  TCountingSink sink;
  cups.AddSocketQueue(kQueue, sink.Port());
  TAgent agent(executable);
  // The ws rows come from this agent's pages; the wss rows come from `agent`.
  TAgent plainAgent(executable, {}, false);
  test::TempDir files;
  std::atomic<int> jobCount{0};
  // Ids like bench00001 are unique across jobs and pings. The counter is atomic because the pinger
  // thread draws ids too.
  const auto nextId = [&] { return fmt::format("bench{:05}", ++jobCount); };

  TRow small{"1 KB raw job, last byte -> \"ClientPrintJob done\"", "`lp -o raw`", "ms", {}, {}, "<= 1.2x"};
  TRow smallId{"1 KB raw job, last byte -> first status with its id", "`lp` request id", "ms", {}, {}, "a few ms"};
  TRow medium{"10 MB raw job, last byte -> done", "`lp`", "ms", {}, {}, "<= 1.2x"};
  TRow burst{fmt::format("{} small jobs one after another, one page", series), fmt::format("{} `lp` calls", series),
             "jobs/s", {}, {}, ">= 1.2"};
  TRow big{fmt::format("{} MB raw job over wss, whole path throughput", bigSize >> 20), "`lp`", "MB/s", {}, {}, ">= 0.85"};
  TRow bigWs{fmt::format("{} MB raw job over ws, whole path throughput", bigSize >> 20), "`lp`", "MB/s", {}, {}, ">= 0.9"};
  // The page's upload alone, while the page's last byte is not yet sent, beside the socket's own rate.
  TRow sendWss{"large job over wss: the page's upload (first to last byte sent)", "`cat` to the sink", "MB/s", {}, {},
               ">= 0.15"};
  TRow sendWs{"large job over ws: the page's upload", "`cat` to the sink", "MB/s", {}, {}, ">= 0.15"};
  TRow ping{fmt::format("another page's ping while the {} MB job is handed over", bigSize >> 20), "idle", "ms", {}, {},
            "<= 100 ms"};
  // Where the large job's time goes, stage by stage; the device's first byte marks the spooler
  // starting its job, which it does only once the whole document has been uploaded.
  TRow bigSend{"large job: page sends it (first to last byte)", "-", "ms", {}, {}, "-"};
  TRow bigId{"large job: last byte -> first status with its id", "`lp` request id", "ms", {}, {}, "before the upload ends"};
  TRow bigUpload{"large job: upload (agent: last byte -> device's first byte; lp: start -> device's first)", "`lp`", "ms",
                 {}, {}, "-"};
  TRow bigDevice{"large job: spooler to device (device's first to last byte)", "`lp`", "ms", {}, {}, "-"};
  TRow bigDone{"large job: device's last byte -> done", "`lp`", "ms", {}, {}, "-"};

  const std::filesystem::path smallFile = files / "1k.bin", mediumFile = files / "10m.bin", bigFile = files / "big.bin";
  std::ofstream(smallFile, std::ios::binary) << Pattern(1024);
  std::ofstream(mediumFile, std::ios::binary) << Pattern(10 << 20);
  {
    std::ofstream out(bigFile, std::ios::binary);
    const std::string frame = Pattern(1 << 20);
    // The large file is written 1 MB at a time; bigSize is always a whole number of megabytes, so
    // it comes out exact.
    for (std::int64_t done = 0; done < bigSize; done += 1 << 20) out << frame;
  }

  // One job each way first, so that neither side pays for its first start in the figures. Pages are
  // opened afresh for each part: a page that stays silent for minutes is closed by the agent.
  SendJob(*agent.Page(), 1024, nextId());
  SendLp(cups, smallFile);
  // This baseline is taken after the warm-up job, so start-up allocations are already counted in
  // it.
  const std::int64_t startKb = ProcKb(agent.Pid(), "VmRSS");

  for (int round = 0; round < rounds; ++round) {
    // Even rounds run the agent first and odd rounds run lp first, so a drift in load during the
    // run falls on both sides alike.
    const bool agentFirst = round % 2 == 0;
    auto page = agent.Page();
    auto other = agent.Page();
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == agentFirst) {
        const TJobTimes one = SendJob(*page, 1024, nextId());
        // The agent is timed from its last byte sent, while lp is timed from the start of the `lp`
        // call, which includes lp's own upload of the file.
        small.agent.Add(Ms(one.done - one.lastByte));
        smallId.agent.Add(Ms(one.firstId - one.lastByte));
        const TJobTimes ten = SendJob(*page, 10 << 20, nextId());
        medium.agent.Add(Ms(ten.done - ten.lastByte));
      } else {
        const TLpTimes one = SendLp(cups, smallFile);
        small.peer.Add(Ms(one.done - one.start));
        smallId.peer.Add(Ms(one.queued - one.start));
        const TLpTimes ten = SendLp(cups, mediumFile);
        medium.peer.Add(Ms(ten.done - ten.start));
      }
    }
    // With no job in flight, this gives the ping of an idle page as the baseline for the ping row.
    ping.peer.Add(RoundTrip(*other, nextId()));
  }

  std::int64_t peakGrowthKb = 0;
  for (int round = 0; round < bigRounds; ++round) {
    const bool agentFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == agentFirst) {
        auto page = agent.Page();
        // The last large job's data still being written back to disk would slow whichever side comes next.
        ::sync();
        const auto start = Clock::now();
        // The series runs on one page; its rate is jobs per second over the whole series.
        for (int i = 0; i < series; ++i) SendJob(*page, 1024, nextId());
        burst.agent.Add(series / std::chrono::duration<double>(Clock::now() - start).count());

        // The other page pings while the large job is still arriving, until nine tenths of it are sent.
        std::atomic<std::int64_t> sent{0};
        std::atomic<bool> handing{true};
        std::mutex pingsLock;
        std::vector<double> pings;
        auto other = agent.Page();
        std::thread pinger([&] {
          while (handing && sent < bigSize / 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          while (handing && sent < bigSize / 10 * 9) {
            const double ms = RoundTrip(*other, nextId());
            std::lock_guard guard(pingsLock);
            pings.push_back(ms);
          }
        });
        // ResetPeak runs before the job, so the VmHWM read afterwards, minus this VmRSS, is the
        // growth caused by this job. The largest growth over all rounds is kept.
        ResetPeak(agent.Pid());
        const std::int64_t before = ProcKb(agent.Pid(), "VmRSS");
        const TJobTimes times = SendJob(*page, bigSize, nextId(), [&](std::int64_t n) { sent = n; });
        handing = false;
        pinger.join();
        peakGrowthKb = std::max(peakGrowthKb, ProcKb(agent.Pid(), "VmHWM") - before);
        big.agent.Add(static_cast<double>(bigSize >> 20) / std::chrono::duration<double>(times.done - times.firstByte).count());
        // The sink's latest connection is this job's, because nothing else prints between the job
        // and this read.
        const auto [deviceFirst, deviceLast] = sink.LastJobTimes();
        bigSend.agent.Add(Ms(times.lastByte - times.firstByte));
        bigId.agent.Add(Ms(times.firstId - times.lastByte));
        bigUpload.agent.Add(Ms(deviceFirst - times.lastByte));
        bigDevice.agent.Add(Ms(deviceLast - deviceFirst));
        bigDone.agent.Add(Ms(times.done - deviceLast));
        // If the upload passed nine tenths before any ping finished, this round adds no ping
        // figure.
        if (!pings.empty()) ping.agent.Add(*std::max_element(pings.begin(), pings.end()));
        sendWss.agent.Add(static_cast<double>(bigSize >> 20) / std::chrono::duration<double>(times.lastByte - times.firstByte).count());

        ::sync();
        // The ws run has no pinger and no memory reading; it gives only the two ws throughput
        // rows.
        auto plain = plainAgent.Page();
        const TJobTimes plainTimes = SendJob(*plain, bigSize, nextId());
        bigWs.agent.Add(static_cast<double>(bigSize >> 20) /
                        std::chrono::duration<double>(plainTimes.done - plainTimes.firstByte).count());
        sendWs.agent.Add(static_cast<double>(bigSize >> 20) /
                         std::chrono::duration<double>(plainTimes.lastByte - plainTimes.firstByte).count());
      } else {
        ::sync();
        const auto start = Clock::now();
        for (int i = 0; i < series; ++i) SendLp(cups, smallFile);
        burst.peer.Add(series / std::chrono::duration<double>(Clock::now() - start).count());
        const TLpTimes times = SendLp(cups, bigFile);
        big.peer.Add(static_cast<double>(bigSize >> 20) / std::chrono::duration<double>(times.done - times.start).count());
        // `lp` has no ws or wss path, so both throughput rows compare against the same lp figure.
        bigWs.peer.Add(big.peer.values.back());
        const auto [deviceFirst, deviceLast] = sink.LastJobTimes();
        bigId.peer.Add(Ms(times.queued - times.start));
        bigUpload.peer.Add(Ms(deviceFirst - times.start));
        bigDevice.peer.Add(Ms(deviceLast - deviceFirst));
        bigDone.peer.Add(Ms(times.done - deviceLast));
        // Sending the file straight to the sink gives the socket's own rate, and both upload rows
        // compare against it.
        const double sinkRate = SinkRate(sink, bigFile);
        sendWss.peer.Add(sinkRate);
        sendWs.peer.Add(sinkRate);
      }
    }
  }

  // What the jobs leave behind once their pages are gone and the agent has been idle a moment.
  const std::int64_t afterJobsKb = ProcKb(agent.Pid(), "VmRSS");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const std::int64_t idleKb = ProcKb(agent.Pid(), "VmRSS");

  // Idle pages: connected, greeted, and silent.
  constexpr int kIdlePages = 50;
  const std::int64_t idleBefore = ProcKb(agent.Pid(), "VmRSS");
  std::vector<std::unique_ptr<test::TWsClient>> idle;
  for (int i = 0; i < kIdlePages; ++i) idle.push_back(agent.Page());
  // Each page is opened and then left silent. One ping on the newest page comes before the second
  // reading, so that the agent has answered a request after all the pages were opened.
  RoundTrip(*idle.back(), nextId());
  const std::int64_t idleAfter = ProcKb(agent.Pid(), "VmRSS");

  PrintTable({small, smallId, medium, burst, big, bigWs, sendWss, sendWs, ping, bigSend, bigId, bigUpload, bigDevice, bigDone},
             rounds, bigRounds);
  std::cout << fmt::format("\nagent peak RSS growth for the {} MB job: {:.1f} MB (goal: below 32 MB)\n", bigSize >> 20,
                           static_cast<double>(peakGrowthKb) / 1024);
  std::cout << fmt::format("agent resident memory per idle page: {:.1f} KB ({} pages)\n",
                           static_cast<double>(idleAfter - idleBefore) / kIdlePages, kIdlePages);
  std::cout << fmt::format("agent RSS: {:.1f} MB after its first job, {:.1f} MB after all jobs, {:.1f} MB 5 s later\n",
                           static_cast<double>(startKb) / 1024, static_cast<double>(afterJobsKb) / 1024,
                           static_cast<double>(idleKb) / 1024);
  std::cout << fmt::format("sink received {} bytes\n", sink.Received());
  return 0;
}

// How often the running agent asks the spooler, counted in the private cupsd's access log: idle, and
// while a page's job waits on a stopped queue, first and once it has waited a while; beside them the
// small-job series against as many `lp` calls, which a slower pace must not cost.
int SpoolerRates(const std::filesystem::path& executable) {
  const auto window = std::chrono::seconds(std::max(1, EnvInt("BENCH_WINDOW_S", 20)));
  const auto settle = std::chrono::seconds(5);
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 3));
  const int series = std::max(1, EnvInt("BENCH_SERIES", 50));

  // AccessLogLevel all makes cupsd write a log line for every request, and `requests` counts those
  // lines.
  test::TCupsTestServer cups("AccessLogLevel all\n");
  TCountingSink sink;
  cups.AddSocketQueue(kQueue, sink.Port());
  TAgent agent(executable);
  test::TempDir files;
  const std::filesystem::path smallFile = files / "1k.bin";
  std::ofstream(smallFile, std::ios::binary) << Pattern(1024);
  std::atomic<int> jobCount{0};
  const auto nextId = [&] { return fmt::format("rates{:05}", ++jobCount); };
  const auto requests = [&] {
    const std::string log = cups.AccessLog();
    return std::count(log.begin(), log.end(), '\n');
  };
  // Requests a second over `span`, from now; a bench measures over a span of time, unlike a test.
  const auto rate = [&](std::chrono::seconds span) {
    const auto before = requests();
    std::this_thread::sleep_for(span);
    // Lines added while sleeping, divided by the seconds slept: 30 lines in a 20 s window gives
    // 1.50 req/s.
    return static_cast<double>(requests() - before) / static_cast<double>(span.count());
  };

  SendJob(*agent.Page(), 1024, nextId());
  SendLp(cups, smallFile);
  std::this_thread::sleep_for(settle);
  const double idle = rate(window);

  // With the queue disabled, the job is accepted but stays waiting. This lets the rates measure
  // how often the agent polls on a job that is not moving.
  RunProcessChecked({"cupsdisable", "-h", cups.Socket(), kQueue});
  auto page = agent.Page();
  TJobTimes waiting = WriteJob(*page, 1024, nextId());
  while (cups.ActiveJobs(kQueue).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double waitingFirst = rate(settle);
  const double waitingLater = rate(window);
  RunProcessChecked({"cupsenable", "-h", cups.Socket(), kQueue});
  // Once the queue is enabled again, the job prints, and reading its replies to the last clears
  // the page before the series.
  ReadJobReplies(*page, waiting);

  TSeries agentSeries, lpSeries;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      // The sides swap order each round, as in Bench.
      if ((side == 0) == (round % 2 == 0)) {
        auto seriesPage = agent.Page();
        for (int i = 0; i < series; ++i) SendJob(*seriesPage, 1024, nextId());
        agentSeries.Add(series / std::chrono::duration<double>(Clock::now() - start).count());
      } else {
        for (int i = 0; i < series; ++i) SendLp(cups, smallFile);
        lpSeries.Add(series / std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
  }

  std::cout << fmt::format("\nspooler requests counted in cupsd's access log over {} s windows ({} s while the job "
                           "first waits); series: median [min-max] over {} rounds\n\n",
                           window.count(), settle.count(), rounds);
  std::cout << "| measure | agent | peer | ratio | goal |\n| --- | --- | --- | --- | --- |\n";
  std::cout << fmt::format("| idle agent, no page | {:.2f} req/s | no agent 0 req/s | - | <= 1 req/s |\n", idle);
  std::cout << fmt::format("| one job waiting on a stopped queue, first {} s | {:.2f} req/s | - | - | - |\n",
                           settle.count(), waitingFirst);
  std::cout << fmt::format("| one job waiting on a stopped queue, after {} s | {:.2f} req/s | - | - | about 1 poll/s |\n",
                           settle.count(), waitingLater);
  std::cout << fmt::format("| {} small jobs one after another, one page | {} | {} `lp` calls {} | {:.2f} | >= 1.2 |\n",
                           series, agentSeries.Text("jobs/s"), series, lpSeries.Text("jobs/s"),
                           agentSeries.Median() / lpSeries.Median());
  return 0;
}

}  // namespace
}  // namespace kestrane

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::cerr << "usage: kestrane_bench_printjob <agent executable>\n";
    return 2;
  }
  try {
    // Only the presence of BENCH_SPOOLER_RATES matters; any value, even an empty one, picks the
    // spooler-rate mode.
    if (std::getenv("BENCH_SPOOLER_RATES") != nullptr) return kestrane::SpoolerRates(argv[1]);
    return kestrane::Bench(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
}
