// A soak of the running agent (the real executable, headless, in a machine of its own with a private
// home) against a private cupsd: pages over wss sending mixed print jobs in a loop (raw, PDF, picture,
// TIFF, text, .docx, a zipped file group), some of them leaving mid-job or right after "Parsing OK", and a
// queue added and deleted every minute. It samples the agent's resident memory every 10 s, waits idle at
// the end, prints the figures, and checks what the device received against what was sent: every job
// reported done printed once, a job whose page left mid-job never, raw jobs byte for byte.
// Usage: kestrane_bench_soak <agent executable> <seconds>
// Environment: BENCH_PAGES (8), BENCH_IDLE_S (60), BENCH_SAMPLE_S (10); BENCH_REPEAT=docx or =leave and
// BENCH_COUNT (200) instead run that many .docx jobs, or pages leaving right after "Parsing OK" (after jobs of
// every kind, or of the one BENCH_KIND names: raw, pdf, ...), one after another from one page at a time, and print
// the memory before and after (for finding what each leaves).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <FreeImage.h>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "bench/BenchAgent.h"
#include "core/Json.h"
#include "fixtures/CupsTestServer.h"
#include "printing/filegroup/SampleGroup.h"
#include "printing/jobparser/JobBodies.h"
#include "support/TempDir.h"

namespace kestrane::bench {
namespace {

constexpr const char* kQueue = "soak";  // and a number: a queue for each page
constexpr const char* kPassingQueue = "soak-passing";
const std::string kRawMark = "SOAKRAW ";

double Mb(std::int64_t kb) { return static_cast<double>(kb) / 1024; }

// What the device made of one connection (one job): a raw job's number and whether it came byte for
// byte as sent, or a document.
struct TReceived {
  bool raw = false;
  int number = 0;
  bool exact = false;
  std::size_t size = 0;
};

std::string RawContent(int number);

// A device behind a socket queue that checks each raw job as it arrives and counts the others.
class TRecordingDevice {
 public:
  TRecordingDevice() {
    std::tie(listener_, port_) = ListenOnLoopback(16);
    thread_ = std::thread([this] { Run(); });
  }
  ~TRecordingDevice() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return readers_ == 0; });
  }
  int Port() const { return port_; }
  // Every job received so far, taken out.
  std::vector<TReceived> Take() {
    std::lock_guard guard(lock_);
    return std::exchange(jobs_, {});
  }
  int Received() {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  // The queues print side by side: each connection is read on a thread of its own.
  void Run() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      {
        std::lock_guard guard(lock_);
        ++readers_;
      }
      std::thread([this, peer] { Read(peer); }).detach();
    }
  }
  void Read(int peer) {
    std::vector<char> buffer(1 << 16);
    std::string job;
    for (ssize_t got; (got = ::read(peer, buffer.data(), buffer.size())) > 0;) {
      // Only raw jobs are compared byte for byte; of the others only the count matters.
      if (job.size() < kRawMark.size() || job.compare(0, kRawMark.size(), kRawMark) == 0)
        job.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(peer);
    TReceived received;
    received.size = job.size();
    if (job.compare(0, kRawMark.size(), kRawMark) == 0) {
      received.raw = true;
      received.number = std::atoi(job.c_str() + kRawMark.size());
      received.exact = job == RawContent(received.number);
    }
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(received);
      ++received_;
      --readers_;
    }
    changed_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TReceived> jobs_;
  int received_ = 0;
  int readers_ = 0;
  std::thread thread_;
};

std::string Pattern(std::size_t size, std::size_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = static_cast<std::uint32_t>(seed * 2654435761u + 1);
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// What a raw job of this id carries: its mark and id, then bytes of every value.
std::string RawContent(int number) {
  const std::size_t size = 1024 + static_cast<std::size_t>(number * 7919 % (256 * 1024));
  return kRawMark + fmt::format("{:07}\n", number) + Pattern(size, static_cast<std::size_t>(number));
}

// A .docx of one page, written as the format's smallest package.
std::string Docx(int number) {
  const std::string types = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>)";
  const std::string rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>)";
  const std::string document = fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:r><w:t>Soak letter {}</w:t></w:r></w:p><w:p><w:r><w:t>A second paragraph of the letter.</w:t></w:r></w:p>
</w:body></w:document>)", number);
  return test::Zip({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

std::string OnePageTiff(const std::filesystem::path& scratch) {
  FIBITMAP* bitmap = FreeImage_Allocate(850, 1100, 1);
  if (bitmap == nullptr) throw std::runtime_error("tiff page");
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  palette[0] = {0, 0, 0, 0};
  palette[1] = {255, 255, 255, 0};
  for (int y = 0; y < 1100; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    for (unsigned x = 0; x < FreeImage_GetPitch(bitmap); ++x) row[x] = (y % 40 < 30) ? 0xFF : 0x0F;
  }
  FreeImage_SetDotsPerMeterX(bitmap, 3937);
  FreeImage_SetDotsPerMeterY(bitmap, 3937);
  const std::filesystem::path file = scratch / "page.tif";
  if (!FreeImage_Save(FIF_TIFF, bitmap, file.c_str(), TIFF_CCITTFAX4)) throw std::runtime_error("tiff save");
  FreeImage_Unload(bitmap);
  return test::ReadFile(file);
}

enum class TKind { Raw, Pdf, Picture, Tiff, Text, Docx, Group };
constexpr TKind kKinds[] = {TKind::Raw, TKind::Pdf, TKind::Raw, TKind::Picture, TKind::Tiff,
                            TKind::Raw, TKind::Text, TKind::Docx, TKind::Group};
const char* KindName(TKind kind) {
  static const char* const kNames[] = {"raw", "pdf", "picture", "tiff", "text", "docx", "group"};
  return kNames[static_cast<int>(kind)];
}

// How a page ends its job: it stays for the replies, leaves before the job's last byte, or leaves on
// "Parsing OK".
enum class TLeave { Stays, MidJob, AfterParsing };

struct TSamples {
  const std::string pdf, picture, tiff, group;
};

class TSoak {
 public:
  TSoak(const std::filesystem::path& executable, const test::TempDir& files, int pages)
      : pages_(pages),
        samples_{test::ThreePagePdf(files.path()), test::RedPng(files.path()), OnePageTiff(files.path()),
                 test::SampleGroupZip(files.path())} {
    // The PDF queue of the tests, on a socket device: documents arrive as PDF and raw jobs unchanged.
    // One for each page, as the spooler prints one job of a queue at a time. BENCH_SNMP=1 keeps the
    // backend's SNMP question to the device, as a queue made without options does: it takes about 4.5 s
    // a job, the pace of a soak against real printers, where without it the soak is several times harder.
    const char* snmp = std::getenv("BENCH_SNMP");
    const bool asks = snmp != nullptr && std::string_view(snmp) == "1";
    for (int page = 0; page < pages; ++page)
      cups_.AddPpdQueue(fmt::format("{}{}", kQueue, page), "kestrane-pdf.ppd",
                        fmt::format("socket://127.0.0.1:{}/{}", device_.Port(), asks ? "" : "?snmp=false"));
    agent_.emplace(executable);
  }

  pid_t Pid() const { return agent_->Pid(); }

  // The job as the page sends it, and the number that marks it.
  std::string Job(TKind kind, int number, int page) const {
    const std::string printer = fmt::format(R"({{"type": 1, "name": "{}{}"}})", kQueue, page);
    const std::string id = fmt::format("soak{:07}", number);
    const auto document = [&](const std::string& name, int type, const std::string& bytes) {
      const Json list = Json::array({Json{{"file_name", name}, {"file_type", type}, {"copies", 1}}});
      return test::Zip({{"metadata.json", list.dump()}, {name, bytes}});
    };
    std::string body;
    switch (kind) {
      case TKind::Raw: body = RawContent(number); break;
      case TKind::Pdf: body = document("three.pdf", 5, samples_.pdf); break;
      case TKind::Picture: body = document("red.png", 0, samples_.picture); break;
      case TKind::Tiff: body = document("page.tif", 8, samples_.tiff); break;
      case TKind::Text: body = document("notes.txt", 6, test::TwoPageText() + fmt::format("job {}\n", number)); break;
      case TKind::Docx: body = document("letter.docx", 3, Docx(number)); break;
      case TKind::Group: body = document("docs.zip", 7, samples_.group); break;
    }
    return std::string("cpj\x02", 4) + test::Body("", body, printer) + std::string(2, '\0') + id;
  }

  // Sends one job from `page` and follows it as `leave` says; a page that leaves is closed by its caller.
  void Send(test::TWsClient& page, int pageNumber, TKind kind, int number, TLeave leave) {
    const std::string job = Job(kind, number, pageNumber);
    {
      std::lock_guard guard(lock_);
      sent_[kind] += 1;
    }
    if (leave == TLeave::MidJob) {
      page.WriteSome(job.substr(0, job.size() / 2), false);
      Count(leftMidJob_, kind);
      return;
    }
    const auto start = Clock::now();
    page.WriteSome(job, true);
    bool done = false;
    for (;;) {
      const Json reply = Json::parse(page.ReadText());
      if (JsonString(reply, "type") == "error") {
        // A job the agent refused or gave up (LibreOffice not answering on a loaded machine): reported,
        // not lost; it may have printed in part before it failed, so the check allows it either way.
        std::cout << fmt::format("error reply to {} job {}: {}\n", KindName(kind), number, reply.dump()) << std::flush;
        Count(errors_, kind);
        std::lock_guard guard(lock_);
        if (kind == TKind::Raw) maybeRaw_.push_back(number);
        return;
      }
      const std::string result = JsonString(JsonObject(reply, "data"), "result");
      if (leave == TLeave::AfterParsing && result.rfind("Parsing OK", 0) == 0) {
        Count(leftAfterParsing_, kind);
        std::lock_guard guard(lock_);
        if (kind == TKind::Raw) maybeRaw_.push_back(number);
        return;
      }
      if (result == "ClientPrintJob done") done = true;
      if (JsonBool(reply, "last")) break;
    }
    if (!done) throw std::runtime_error(fmt::format("{} job {} did not end with \"ClientPrintJob done\"", KindName(kind), number));
    Count(done_, kind);
    std::lock_guard guard(lock_);
    seconds_[kind] += std::chrono::duration<double>(Clock::now() - start).count();
    if (kind == TKind::Raw) doneRaw_.push_back(number);
  }

  std::unique_ptr<test::TWsClient> Page() { return agent_->Page(); }
  int NextNumber() { return ++numbers_; }
  test::TCupsTestServer& Cups() { return cups_; }
  TRecordingDevice& Device() { return device_; }

  // Waits until the spooler has no job left and the device has had every job it will get.
  void WaitForSpooler() {
    const auto until = Clock::now() + std::chrono::minutes(5);
    for (int page = 0; page < pages_; ++page)
      while (!cups_.ActiveJobs(fmt::format("{}{}", kQueue, page)).empty() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The backend's connection closes as its job ends; the device takes it in a moment.
    int received = -1;
    while (received != device_.Received() && Clock::now() < until) {
      received = device_.Received();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  // What the device received against what was sent; returns the faults, printed.
  int Check() {
    std::lock_guard guard(lock_);
    std::map<int, int> rawSeen;
    int faults = 0, others = 0, raws = 0;
    for (const TReceived& job : device_.Take()) {
      if (!job.raw) {
        ++others;
        continue;
      }
      ++raws;
      if (++rawSeen[job.number] > 1) {
        std::cout << fmt::format("FAULT: raw job {} printed {} times\n", job.number, rawSeen[job.number]);
        ++faults;
      }
      if (!job.exact) {
        std::cout << fmt::format("FAULT: raw job {} changed ({} bytes, sent {})\n", job.number, job.size,
                                 RawContent(job.number).size());
        ++faults;
      }
    }
    for (int number : doneRaw_)
      if (rawSeen.erase(number) == 0) {
        std::cout << fmt::format("FAULT: raw job {} done but not printed\n", number);
        ++faults;
      }
    int leftPrinted = 0;
    for (int number : maybeRaw_) leftPrinted += static_cast<int>(rawSeen.erase(number));
    for (const auto& [number, times] : rawSeen) {
      std::cout << fmt::format("FAULT: raw job {} printed though its page left mid-job\n", number);
      ++faults;
    }
    // Documents: each done printed once; of those whose page left on "Parsing OK" or that failed, some or all.
    int docsDone = 0, docsAfterParsing = 0;
    for (const auto& [kind, count] : done_) docsDone += kind == TKind::Raw ? 0 : count;
    for (const auto& [kind, count] : leftAfterParsing_) docsAfterParsing += kind == TKind::Raw ? 0 : count;
    for (const auto& [kind, count] : errors_) docsAfterParsing += kind == TKind::Raw ? 0 : count;
    if (others < docsDone || others > docsDone + docsAfterParsing) {
      std::cout << fmt::format("FAULT: the device received {} documents; {} were done and {} left on \"Parsing OK\"\n",
                               others, docsDone, docsAfterParsing);
      ++faults;
    }
    std::cout << "jobs sent / done / left mid-job / left on \"Parsing OK\" / error replies:";
    int total = 0;
    for (const auto& [kind, count] : sent_) {
      std::cout << fmt::format(" {} {}/{}/{}/{}/{}", KindName(kind), count, done_[kind], leftMidJob_[kind],
                               leftAfterParsing_[kind], errors_[kind]);
      if (done_[kind] > 0) std::cout << fmt::format(" ({:.2f} s each)", seconds_[kind] / done_[kind]);
      total += count;
    }
    std::cout << fmt::format("\n{} jobs sent; the device received {} raw jobs ({} byte-exact checks, {} of pages that left "
                             "on \"Parsing OK\") and {} documents ({} done, {} left on \"Parsing OK\" or failed)\n",
                             total, raws, doneRaw_.size(), leftPrinted, others, docsDone, docsAfterParsing);
    return faults;
  }

 private:
  void Count(std::map<TKind, int>& counts, TKind kind) {
    std::lock_guard guard(lock_);
    counts[kind] += 1;
  }

  int pages_;
  test::TCupsTestServer cups_;
  TRecordingDevice device_;
  TSamples samples_;
  std::optional<TAgent> agent_;
  std::atomic<int> numbers_{0};
  std::mutex lock_;
  std::map<TKind, int> sent_, done_, leftMidJob_, leftAfterParsing_, errors_;
  std::map<TKind, double> seconds_;  // of the jobs done, from the first byte sent to the last reply
  std::vector<int> doneRaw_, maybeRaw_;
};

// One page's loop until `stop`: jobs of every kind in turn; every 11th leaves mid-job and every 13th on
// "Parsing OK", after which the page connects again.
void PageLoop(TSoak& soak, int pageNumber, const std::atomic<bool>& stop, std::atomic<int>& failures) {
  try {
    auto page = soak.Page();
    for (int turn = pageNumber; !stop; ++turn) {
      const int number = soak.NextNumber();
      const TKind kind = kKinds[static_cast<std::size_t>(turn) % std::size(kKinds)];
      const TLeave leave = number % 11 == 0 ? TLeave::MidJob : number % 13 == 0 ? TLeave::AfterParsing : TLeave::Stays;
      soak.Send(*page, pageNumber, kind, number, leave);
      if (leave != TLeave::Stays) {
        page.reset();
        page = soak.Page();
      }
    }
  } catch (const std::exception& error) {
    std::cout << fmt::format("FAULT: page {}: {}\n", pageNumber, error.what()) << std::flush;
    ++failures;
  }
}

// The slope of a least-squares line through the samples, in MB an hour.
double SlopeMbPerHour(const std::vector<std::pair<double, std::int64_t>>& samples) {
  if (samples.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [t, kb] : samples) {
    const double y = Mb(kb);
    sx += t;
    sy += y;
    sxx += t * t;
    sxy += t * y;
  }
  const double n = static_cast<double>(samples.size());
  return (n * sxy - sx * sy) / (n * sxx - sx * sx) * 3600;
}

int Soak(const std::filesystem::path& executable, int seconds) {
  const int pages = std::max(1, EnvInt("BENCH_PAGES", 8));
  const int idleSeconds = std::max(0, EnvInt("BENCH_IDLE_S", 60));
  const int sampleSeconds = std::max(1, EnvInt("BENCH_SAMPLE_S", 10));
  test::TempDir files;
  TSoak soak(executable, files, pages);
  // One job of each kind first, so that what the first of each sets up for all is not counted as growth.
  {
    auto page = soak.Page();
    for (TKind kind : kKinds) soak.Send(*page, 0, kind, soak.NextNumber(), TLeave::Stays);
  }
  soak.WaitForSpooler();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::int64_t startKb = ProcKb(soak.Pid(), "VmRSS");
  ResetPeak(soak.Pid());
  std::cout << fmt::format("soak: {} pages for {} s, RSS at start {:.1f} MB\n", pages, seconds, Mb(startKb)) << std::flush;

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int page = 0; page < pages; ++page) threads.emplace_back([&, page] { PageLoop(soak, page, stop, failures); });

  std::vector<std::pair<double, std::int64_t>> samples;
  const auto start = Clock::now();
  auto nextQueue = start + std::chrono::minutes(1);
  bool passing = false;
  for (auto next = start + std::chrono::seconds(sampleSeconds); next <= start + std::chrono::seconds(seconds);
       next += std::chrono::seconds(sampleSeconds)) {
    while (Clock::now() < next) {
      if (Clock::now() >= nextQueue) {
        // A queue added one minute and deleted the next.
        if (passing) soak.Cups().DeleteQueue(kPassingQueue);
        else soak.Cups().AddSocketQueue(kPassingQueue, soak.Device().Port());
        passing = !passing;
        nextQueue += std::chrono::minutes(1);
      }
      std::this_thread::sleep_until(std::min(next, nextQueue));
    }
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    samples.emplace_back(t, ProcKb(soak.Pid(), "VmRSS"));
    std::cout << fmt::format("t={:.0f}s RSS {:.1f} MB threads {}\n", t, Mb(samples.back().second), ProcKb(soak.Pid(), "Threads"))
              << std::flush;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  if (passing) soak.Cups().DeleteQueue(kPassingQueue);
  soak.WaitForSpooler();
  const std::int64_t endKb = ProcKb(soak.Pid(), "VmRSS");
  const std::int64_t peakKb = ProcKb(soak.Pid(), "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const std::int64_t idleKb = ProcKb(soak.Pid(), "VmRSS");

  std::vector<std::pair<double, std::int64_t>> secondHalf;
  for (const auto& sample : samples)
    if (sample.first >= seconds / 2.0) secondHalf.push_back(sample);
  const int faults = soak.Check() + failures;
  std::cout << fmt::format(
      "\nagent RSS: start {:.1f} MB, peak {:.1f} MB, end {:.1f} MB, after {} s idle {:.1f} MB ({:+.1f} MB over the start; "
      "goal: within 20 MB)\nsecond half's slope: {:.1f} MB/h over {} samples (goal: under 10 MB/h)\n{} faults\n",
      Mb(startKb), Mb(peakKb), Mb(endKb), idleSeconds, Mb(idleKb), Mb(idleKb - startKb),
      SlopeMbPerHour(secondHalf), secondHalf.size(), faults);
  return faults == 0 ? 0 : 1;
}

// `count` of one thing in a row, one page at a time, and what each left behind once the agent was idle.
int Repeat(const std::filesystem::path& executable, const std::string& what, int count) {
  test::TempDir files;
  TSoak soak(executable, files, 1);
  const bool docx = what == "docx";
  if (!docx && what != "leave") throw std::runtime_error("BENCH_REPEAT is docx or leave");
  // Pages leave after jobs of every kind in turn, unless BENCH_KIND names one.
  const char* only = std::getenv("BENCH_KIND");
  int turn = 0;
  const auto one = [&] {
    auto page = soak.Page();
    TKind kind = docx ? TKind::Docx : kKinds[static_cast<std::size_t>(turn++) % std::size(kKinds)];
    for (TKind each : kKinds)
      if (!docx && only != nullptr && KindName(each) == std::string(only)) kind = each;
    soak.Send(*page, 0, kind, soak.NextNumber(), docx ? TLeave::Stays : TLeave::AfterParsing);
  };
  const auto idle = [&] {
    soak.WaitForSpooler();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return ProcKb(soak.Pid(), "VmRSS");
  };
  for (int i = 0; i < 10; ++i) one();
  const std::int64_t beforeKb = idle();
  std::cout << fmt::format("{} {} in a row: RSS {:.1f} MB before\n", count, what, Mb(beforeKb)) << std::flush;
  for (int i = 0; i < count; ++i) one();
  const std::int64_t afterKb = idle();
  std::cout << fmt::format("{} {} in a row: RSS {:.1f} MB before, {:.1f} MB after, {:.1f} KB each\n", count, what,
                           Mb(beforeKb), Mb(afterKb), static_cast<double>(afterKb - beforeKb) / count);
  return soak.Check() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 3) {
    std::cerr << "usage: kestrane_bench_soak <agent executable> <seconds>\n";
    return 2;
  }
  try {
    if (const char* repeat = std::getenv("BENCH_REPEAT"); repeat != nullptr && *repeat != '\0')
      return kestrane::bench::Repeat(argv[1], repeat, std::max(1, kestrane::bench::EnvInt("BENCH_COUNT", 200)));
    return kestrane::bench::Soak(argv[1], std::atoi(argv[2]));
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
}
