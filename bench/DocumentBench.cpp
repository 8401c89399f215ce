// Documents through the running agent (the real executable, headless, in a machine of its own) beside the
// spooler's own way of printing them, on the same PDF queue of a private cupsd, interleaved over several
// rounds: a long plain-text file against `lp` of the .txt (the spooler's text filter), and multi-page TIFF
// scans against `tiff2pdf` and `lp` of its PDF. Each measure runs from the first byte the page sends
// (the peer: from starting its first command) to the job's end at the spooler. Prints the medians, their
// spread and the ratios; it asserts nothing.
// Usage: kestrane_bench_documents <agent executable>
// Environment: BENCH_ROUNDS (3), BENCH_TEXT_PAGES (1000), BENCH_TIFF_PAGES (50), BENCH_ONLY (only the rows
// whose measure holds this text, for a profiler), BENCH_TEXT_FILE (a text file of one's own instead of the
// generated one).

#include <FreeImage.h>
#include <signal.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <cstring>
#include <sstream>
#include <iostream>

#include "bench/BenchAgent.h"
#include "core/Json.h"
#include "fixtures/CupsTestServer.h"
#include "printing/documents/RasterImage.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/render_support/PageInspector.h"
#include "support/TempDir.h"

namespace kestrane::bench {
namespace {

constexpr const char* kQueue = "documents";
// The default text style (10 pt sans-serif, half-inch margins) puts this many lines on the queue's A4 page.
constexpr int kTextLinesPerPage = 59;
// A4 at 300 dpi.
constexpr int kScanWidth = 2480, kScanHeight = 3508;
constexpr unsigned kDotsPerMetre300 = 11811;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The processor time of a process and of its children it has waited for (the spooler's filters are the
// spooler's children), in seconds.
double ProcessCpu(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime, stime, cutime and cstime are fields 14 to 17.
  for (int number = 3; number <= 17 && fields >> field; ++number)
    if (number >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Of this bench's own children: `lp` and `tiff2pdf`.
double ChildrenCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Prose-like lines of about 70 characters, each a paragraph of its own, as a text export has.
std::string TextFile(int lines) {
  static const char* const kWords[] = {"the",   "spooler", "prints", "every", "page",  "of",      "this",
                                       "plain", "text",    "file",   "while", "the",   "agent",   "lays",
                                       "it",    "out",     "line",   "by",    "line",  "quickly"};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = fmt::format("{:06} ", i + 1);
    for (int w = 0; line.size() < 68; ++w) line += std::string(kWords[(i * 7 + w * 3) % 20]) + " ";
    text += line + "\n";
  }
  return text;
}

// A scanned page: lines of marks on white, told apart from page to page.
FIBITMAP* ScanPage(int bpp, int page) {
  FIBITMAP* bitmap = FreeImage_Allocate(kScanWidth, kScanHeight, bpp);
  if (bitmap == nullptr) throw std::runtime_error("could not make a scan page");
  if (bpp == 1) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
  }
  for (int y = 0; y < kScanHeight; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, y);
    std::memset(row, 0xFF, FreeImage_GetPitch(bitmap));
    if (y < 300 || y > kScanHeight - 300 || y % 50 > 30) continue;
    for (int x = 250; x < kScanWidth - 250; ++x) {
      if ((x * 7 + y * 3 + page) % 23 > 8) continue;
      if (bpp == 1) {
        row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
      } else {
        row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(x % 160);
        row[x * 3 + FI_RGBA_GREEN] = 40;
        row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(y % 200);
      }
    }
  }
  FreeImage_SetDotsPerMeterX(bitmap, kDotsPerMetre300);
  FreeImage_SetDotsPerMeterY(bitmap, kDotsPerMetre300);
  return bitmap;
}

void WriteScan(const std::filesystem::path& file, int pages, int bpp, int compression) {
  QuietTiffMessages();
  FIMULTIBITMAP* tiff = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
  if (tiff == nullptr) throw std::runtime_error("could not write " + file.string());
  for (int page = 0; page < pages; ++page) {
    FIBITMAP* bitmap = ScanPage(bpp, page);
    FreeImage_AppendPage(tiff, bitmap);
    FreeImage_Unload(bitmap);
  }
  if (!FreeImage_CloseMultiBitmap(tiff, compression)) throw std::runtime_error("could not write " + file.string());
}

// A print job of one document as a page sends it: its description and the file, zipped.
std::string DocumentJob(const std::string& name, int fileType, const std::string& bytes, const std::string& id) {
  const Json list = Json::array({Json{{"file_name", name}, {"file_type", fileType}, {"copies", 1}}});
  const std::string zip = test::Zip({{"metadata.json", list.dump()}, {name, bytes}});
  const std::string printer = fmt::format(R"({{"type": 1, "name": "{}"}})", kQueue);
  return std::string("cpj\x02", 4) + test::Le32(static_cast<std::uint32_t>(zip.size())) + zip + printer +
         std::string(2, '\0') + id;
}

// From the first byte sent to "ClientPrintJob done".
double SendDocument(test::TWsClient& page, const std::string& job) {
  const auto start = Clock::now();
  page.WriteSome(job, true);
  bool done = false;
  for (;;) {
    const Json reply = Json::parse(page.ReadText());
    if (JsonString(reply, "type") == "error") throw std::runtime_error(reply.dump());
    if (JsonString(JsonObject(reply, "data"), "result") == "ClientPrintJob done") done = true;
    if (JsonBool(reply, "last")) break;
  }
  if (!done) throw std::runtime_error("the job did not end with \"ClientPrintJob done\"");
  return Seconds(Clock::now() - start);
}

// `lp` of a file and the spooler's word that its job ended, asked every millisecond.
void Lp(const test::TCupsTestServer& cups, const std::filesystem::path& file) {
  const std::string out = RunProcessChecked({"lp", "-d", kQueue, file.string()});
  const int id = std::stoi(out.substr(out.find(std::string(kQueue) + "-") + std::strlen(kQueue) + 1));
  for (;;) {
    const auto job = cups.Job(id);
    if (job && job->State >= 7) {
      if (job->State != 9) throw std::runtime_error(fmt::format("the spooler's job {} did not complete", id));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct TRow {
  std::string measure, peerName;
  TSeries agent, peer;
  TSeries agentCpu, peerCpu;  // the job's processor time, the spooler's included on both sides
  TSeries agentPeakMb;        // the agent's resident memory at its peak during the job, above its size before
  std::string pages;  // as the queue's device received them: agent / peer
};

int PdfPages(const std::filesystem::path& pdf) {
  try {
    return test::TPageInspector(pdf).PageCount();
  } catch (...) {
    return -1;
  }
}

int Bench(const std::filesystem::path& executable) {
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 3));
  const int textPages = std::max(1, EnvInt("BENCH_TEXT_PAGES", 1000));
  const int tiffPages = std::max(1, EnvInt("BENCH_TIFF_PAGES", 50));

  test::TCupsTestServer cups;
  const std::filesystem::path output = cups.AddPdfQueue(kQueue);
  TAgent agent(executable);
  test::TempDir files;
  int jobCount = 0;
  const auto nextId = [&] { return fmt::format("docs{:05}", ++jobCount); };

  const char* ownText = std::getenv("BENCH_TEXT_FILE");
  const std::filesystem::path text = ownText != nullptr && *ownText != '\0' ? std::filesystem::path(ownText) : files / "long.txt";
  if (text == files / "long.txt") std::ofstream(text, std::ios::binary) << TextFile(textPages * kTextLinesPerPage);
  struct TScan {
    const char* what;
    int bpp, compression;
    std::filesystem::path file;
  };
  const std::vector<TScan> scans = {
      {"1-bit, CCITT G4", 1, TIFF_CCITTFAX4, files / "mono.tif"},
      {"colour, LZW", 24, TIFF_LZW, files / "colour.tif"},
  };
  for (const TScan& scan : scans) WriteScan(scan.file, tiffPages, scan.bpp, scan.compression);
  const auto bytesOf = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  struct TCase {
    TRow row;
    std::string job;  // what the page sends; an id is added each time
    std::function<void()> peer;
  };
  std::vector<TCase> cases;
  const std::string textBytes = bytesOf(text);
  const std::string textName =
      ownText != nullptr && *ownText != '\0' ? text.filename().string() : fmt::format("{}-page", textPages);
  cases.push_back({{fmt::format("{} plain-text job -> done", textName), "`lp` of the .txt", {}, {}, {}, {}, {}, {}},
                   textBytes,
                   [&] { Lp(cups, text); }});
  for (const TScan& scan : scans) {
    const std::filesystem::path pdf = files / (scan.file.stem().string() + ".pdf");
    cases.push_back({{fmt::format("{}-page TIFF ({}) -> done", tiffPages, scan.what), "`tiff2pdf` + `lp`", {}, {}, {}, {}, {}, {}},
                     bytesOf(scan.file),
                     [&cups, pdf, file = scan.file] {
                       RunProcessChecked({"tiff2pdf", "-o", pdf.string(), file.string()});
                       Lp(cups, pdf);
                     }});
  }
  const auto agentJob = [&](const TCase& c, std::size_t index) {
    return index == 0 ? DocumentJob("long.txt", 6, c.job, nextId()) : DocumentJob("scan.tif", 8, c.job, nextId());
  };

  // One small job each way first, so that neither side pays for its first start in the figures. A page is
  // opened afresh for each job: a page that stays silent for long is closed by the agent.
  SendDocument(*agent.Page(), DocumentJob("warm.txt", 6, "warm up\n", nextId()));
  {
    const std::filesystem::path warm = files / "warm.txt";
    std::ofstream(warm) << "warm up\n";
    Lp(cups, warm);
  }

  const char* only = std::getenv("BENCH_ONLY");
  const auto chosen = [only](const TCase& c) { return only == nullptr || c.row.measure.find(only) != std::string::npos; };
  for (int round = 0; round < rounds; ++round) {
    const bool agentFirst = round % 2 == 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      TCase& c = cases[i];
      if (!chosen(c)) continue;
      const std::string job = agentJob(c, i);
      for (int side = 0; side < 2; ++side) {
        const double spoolerCpu = ProcessCpu(cups.Pid());
        if ((side == 0) == agentFirst) {
          const auto page = agent.Page();
          ResetPeak(agent.Pid());
          const std::int64_t idleKb = ProcKb(agent.Pid(), "VmRSS:");
          const double agentCpu = ProcessCpu(agent.Pid());
          c.row.agent.Add(SendDocument(*page, job));
          c.row.agentCpu.Add(ProcessCpu(agent.Pid()) - agentCpu + ProcessCpu(cups.Pid()) - spoolerCpu);
          c.row.agentPeakMb.Add(static_cast<double>(ProcKb(agent.Pid(), "VmHWM:") - idleKb) / 1024);
          if (round == 0) c.row.pages = std::to_string(PdfPages(output));
        } else {
          const double ownCpu = ChildrenCpu();
          const auto start = Clock::now();
          c.peer();
          c.row.peer.Add(Seconds(Clock::now() - start));
          c.row.peerCpu.Add(ChildrenCpu() - ownCpu + ProcessCpu(cups.Pid()) - spoolerCpu);
          if (round == 0) c.row.pages += " / " + std::to_string(PdfPages(output));
        }
      }
    }
  }

  std::cout << fmt::format("\nmedian [min-max] over {} rounds, seconds from the first byte (peer: first command) "
                           "to the spooler's job end\n\n",
                           rounds);
  std::cout << "| measure | agent | peer | ratio | CPU agent / peer (s) | CPU ratio | agent peak above idle | pages (agent / "
               "peer) |\n| --- | --- | --- | --- | --- | --- | --- | --- |\n";
  for (const TCase& c : cases) {
    if (!chosen(c)) continue;
    const double peer = c.row.peer.Median();
    const std::string ratio = peer == 0 ? "-" : fmt::format("{:.2f}", c.row.agent.Median() / peer);
    const double peerCpu = c.row.peerCpu.Median();
    const std::string cpuRatio = peerCpu == 0 ? "-" : fmt::format("{:.2f}", c.row.agentCpu.Median() / peerCpu);
    std::cout << fmt::format("| {} | {} | {} {} | {} | {:.2f} / {:.2f} | {} | {} | {} |\n", c.row.measure,
                             c.row.agent.Text("s"), c.row.peerName, c.row.peer.Text("s"), ratio,
                             c.row.agentCpu.Median(), peerCpu, cpuRatio, c.row.agentPeakMb.Text("MB"), c.row.pages);
  }
  return 0;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::cerr << "usage: kestrane_bench_documents <agent executable>\n";
    return 2;
  }
  try {
    return kestrane::bench::Bench(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
}
