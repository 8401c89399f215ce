// A 20-page .docx printed by the agent's office renderer with its LibreOffice warm, beside
// `soffice --convert-to pdf` and `lp` of that PDF, both to the same PDF queue of a private cupsd,
// interleaved over several rounds; also cold: each document from another page, which gets a LibreOffice
// of its own started from a copy of the pristine profile. Each figure runs to the spooler's report that
// the job completed. Prints medians, spreads and ratios of the medians; asserts nothing.
// Usage: kestrane_bench_office. Environment: BENCH_ROUNDS (5), BENCH_PAGES (20).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "platform/system/ChildProcess.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/printer/CupsPrinter.h"
#include "support/TempDir.h"

using Clock = std::chrono::steady_clock;

namespace kestrane {
namespace {

constexpr const char* kQueue = "bench";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

struct TSeries {
  std::vector<double> values;
  double Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::string Text() const {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fmt::format("{:.2f} s [{:.2f}-{:.2f}]", Median(), *low, *high);
  }
};

// A flat ODF text of `pages` pages, each a heading and a few paragraphs of running text.
std::string TextDocument(int pages) {
  std::string body;
  const std::string words =
      "The quick brown fox jumps over the lazy dog while the printer hums along and the spooler keeps "
      "its queue in order. ";
  for (int page = 0; page < pages; ++page) {
    body += fmt::format("<text:p{}>Page {}</text:p>", page ? " text:style-name=\"Break\"" : "", page + 1);
    for (int paragraph = 0; paragraph < 6; ++paragraph) {
      std::string text;
      for (int i = 0; i < 4; ++i) text += words;
      body += "<text:p>" + text + "</text:p>";
    }
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="Break" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>)" + body + "</office:text></office:body></office:document>\n";
}

// LibreOffice as a user runs it from a shell: its own profile, kept from one call to the next.
TProcessResult Soffice(const std::filesystem::path& home, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/usr/bin/soffice", "-env:UserInstallation=file://" + (home / "profile").string(),
                                "--headless", "--norestore"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  TProcessOptions options;
  options.environment["HOME"] = home.string();
  options.ownProcessGroup = true;
  options.timeout = std::chrono::minutes(5);
  TProcessResult result = RunProcess(argv, {}, options);
  if (result.exitCode != 0) throw std::runtime_error("soffice failed: " + result.output);
  return result;
}

class TBench {
 public:
  TBench() : output_(cups_.AddPdfQueue(kQueue)) {
    printer_.SetPrinter(kQueue);
    std::filesystem::create_directory(files_ / "peer");
    std::ofstream(files_ / "source.fodt") << TextDocument(EnvInt("BENCH_PAGES", 20));
    Soffice(files_ / "peer", {"--convert-to", "docx", "--outdir", files_.path().string(), (files_ / "source.fodt").string()});
    std::filesystem::rename(files_ / "source.docx", files_ / "letter.docx");
  }

  // The renderer, from the description to the completed job; `convertOnly` gets the conversion's part.
  double Agent(double* convertOnly = nullptr, const std::string& origin = "https://bench.example") {
    const auto start = Clock::now();
    TJobFileDOCInfo info;
    info.origin = origin;
    info.file_name = "letter.docx";
    info.folder = files_.path().string() + "/";
    info.copies = 1;
    std::uint32_t id = 0;
    info.OnJobCreated = [&](std::uint32_t job) { id = job; };
    info.OnDecrypt = [](const std::string& encrypted) { return encrypted; };
    auto file = info.CreateFile(printer_);
    if (convertOnly) *convertOnly = Seconds(Clock::now() - start);
    file->Print();
    Wait(static_cast<int>(id));
    return Seconds(Clock::now() - start);
  }

  // `soffice --convert-to pdf`, then `lp` of the PDF, to the completed job.
  double Peer(double* convertOnly) {
    const auto start = Clock::now();
    Soffice(files_ / "peer", {"--convert-to", "pdf", "--outdir", (files_ / "peer").string(), (files_ / "letter.docx").string()});
    *convertOnly = Seconds(Clock::now() - start);
    const std::string out = RunProcessChecked({"lp", "-d", kQueue, (files_ / "peer" / "letter.pdf").string()});
    Wait(std::stoi(out.substr(out.find(std::string(kQueue) + "-") + std::string(kQueue).size() + 1)));
    return Seconds(Clock::now() - start);
  }

 private:
  void Wait(int id) {
    const test::TTestJob job = cups_.WaitForJobEnd(id, std::chrono::seconds(300));
    if (job.State != 9) throw std::runtime_error(fmt::format("job {} ended in state {}", id, job.State));
  }

  test::TCupsTestServer cups_;
  std::filesystem::path output_;
  test::TempDir files_;
  TCupsPrinter printer_;
};

int Run() {
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  // A folder of its own for the pristine profile: the first document makes it, as after an install.
  const test::TempDir profiles;
  TOfficeTools tools = GetOfficeTools();
  tools.profiles = profiles.path();
  SetOfficeTools(tools);
  TBench bench;
  // Each side's runs are compared with the peer's runs of the same phase, interleaved with them: a
  // machine whose load changes between the phases would otherwise tilt the cold figure.
  TSeries warm, warmConvert, cold, coldConvert, peer, peerConvert, coldPeer, coldPeerConvert, first;

  // The first document of each side pays for a first start; it is shown, not counted.
  const auto startedAt = Clock::now();
  first.values.push_back(bench.Agent());
  double ignored = 0;
  bench.Peer(&ignored);
  std::cerr << fmt::format("first documents done after {:.1f} s\n", Seconds(Clock::now() - startedAt));

  for (int round = 0; round < rounds; ++round) {
    const bool agentFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      double convert = 0;
      if ((side == 0) == agentFirst) {
        warm.values.push_back(bench.Agent(&convert));
        warmConvert.values.push_back(convert);
      } else {
        peer.values.push_back(bench.Peer(&convert));
        peerConvert.values.push_back(convert);
      }
    }
    std::cerr << fmt::format("warm round {} of {} done\n", round + 1, rounds);
  }
  // Another page for each document: a LibreOffice started for it from the pristine profile's copy,
  // interleaved with the peer.
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      double convert = 0;
      if ((side == 0) == (round % 2 == 0)) {
        cold.values.push_back(bench.Agent(&convert, fmt::format("https://page{}.example", round)));
        coldConvert.values.push_back(convert);
      } else {
        coldPeer.values.push_back(bench.Peer(&convert));
        coldPeerConvert.values.push_back(convert);
      }
    }
    std::cerr << fmt::format("cold round {} of {} done\n", round + 1, rounds);
  }

  const auto ratio = [](const TSeries& a, const TSeries& b) {
    return b.Median() > 0 ? fmt::format("{:.2f}", a.Median() / b.Median()) : std::string("-");
  };
  std::cout << fmt::format("\n{}-page .docx, median [min-max] over {} rounds\n\n", EnvInt("BENCH_PAGES", 20), rounds);
  std::cout << "| measure | agent | peer | ratio | goal |\n| --- | --- | --- | --- | --- |\n";
  std::cout << fmt::format("| .docx -> done, LibreOffice warm | {} | `soffice --convert-to pdf` + `lp` {} | {} | <= 0.3 |\n",
                           warm.Text(), peer.Text(), ratio(warm, peer));
  std::cout << fmt::format("| conversion only, warm | {} | `soffice --convert-to pdf` {} | {} | - |\n", warmConvert.Text(),
                           peerConvert.Text(), ratio(warmConvert, peerConvert));
  std::cout << fmt::format("| .docx -> done, cold: another page's first document | {} | {} | {} | <= 1.0 |\n",
                           cold.Text(), coldPeer.Text(), ratio(cold, coldPeer));
  std::cout << fmt::format("| conversion only, cold | {} | {} | {} | - |\n",
                           coldConvert.Text(), coldPeerConvert.Text(), ratio(coldConvert, coldPeerConvert));
  std::cout << fmt::format("| the agent's very first document (the pristine profile made) | {} | - | - | - |\n",
                           first.Text());
  return 0;
}

}  // namespace
}  // namespace kestrane

int main() {
  try {
    return kestrane::Run();
  } catch (const std::exception& error) {
    std::cerr << "bench failed: " << error.what() << "\n";
    return 1;
  }
}
