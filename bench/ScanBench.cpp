// Scan jobs through the running agent's WebSocket beside `scanimage` on the same SANE test backend, an
// A4 page at 300 dpi in colour, interleaved over several rounds. Prints each figure's median and
// spread, the ratio of the medians, the size of what each side made and its peak memory: the agent's
// growth over its resident size before the scan, scanimage's whole peak. It measures; it asserts nothing.
// Usage: kestrane_bench_scan <agent executable>
// Environment: BENCH_ROUNDS (5), BENCH_DPI (300).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <iostream>

#include "BenchAgent.h"
#include "core/Json.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

extern char** environ;

namespace kestrane::bench {
namespace {

// SANE's test backend alone, its page A4 and its picture the colour pattern, for both sides.
void WriteSaneConfig(test::TempDir& dir, int dpi) {
  dir.Write("dll.conf", "test\n");
  dir.Write("test.conf", fmt::format("mode Color\ndepth 8\nresolution {}\ntest-picture \"Color pattern\"\n"
                                     "geometry_min 0.0\ngeometry_max 300.0\ngeometry_quant 1.0\n"
                                     "tl_x 0.0\ntl_y 0.0\nbr_x 210.0\nbr_y 297.0\n",
                                     dpi));
}

struct TRun {
  double ms = 0;
  double bytes = 0;
  double peakKb = 0;
};

// One scan_job: from the request to its closing message.
TRun AgentScan(TAgent& agent, const Json& data, const std::string& id) {
  auto page = agent.Page();
  ResetPeak(agent.Pid());
  const std::int64_t before = ProcKb(agent.Pid(), "VmRSS");
  TRun run;
  const auto start = Clock::now();
  page->WriteText(WriteJsonLine(Json{{"id", id}, {"type", "scan_job"}, {"data", data.dump()}}));
  for (;;) {
    const test::TWsMessage message = page->Read();
    if (message.binary) {
      run.bytes += static_cast<double>(message.data.size() - id.size());
      continue;
    }
    const Json reply = Json::parse(message.data);
    if (JsonString(reply, "type") == "error") throw std::runtime_error(reply.dump());
    if (JsonBool(reply, "last")) break;
  }
  run.ms = Ms(Clock::now() - start);
  run.peakKb = static_cast<double>(ProcKb(agent.Pid(), "VmHWM") - before);
  return run;
}

// scanimage writing its file, with its peak resident size. The kernel's count for a spawned child would
// include this process's own pages from before the exec, so the child's high-water mark is read from
// /proc while it runs; only growth in its last two milliseconds can be missed.
TRun Scanimage(const std::string& format, const std::filesystem::path& out, int dpi) {
  std::vector<std::string> arguments = {"scanimage", "-d", "test:0", "--mode", "Color", "--resolution",
                                        std::to_string(dpi), "--format=" + format, "-o", out.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  TRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "scanimage", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("scanimage could not be started");
  int status = 0;
  std::int64_t peakKb = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peakKb = std::max(peakKb, ProcKb(pid, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.ms = Ms(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("scanimage failed");
  run.bytes = static_cast<double>(std::filesystem::file_size(out));
  run.peakKb = static_cast<double>(peakKb);
  return run;
}

struct TRow {
  std::string measure;
  std::string peer;
  Json data;
  std::string format;  // scanimage's
  TSeries agentMs, peerMs, agentMb, peerMb, agentPeak, peerPeak;
  std::string goal;
};

void Print(const std::vector<TRow>& rows, int rounds, int dpi) {
  std::cout << fmt::format("\nA4 at {} dpi, colour, SANE test backend; median [min-max] over {} rounds\n\n", dpi, rounds);
  std::cout << "| measure | agent | peer | ratio | goal | size agent / peer | peak RSS agent (growth) / peer |\n"
               "| --- | --- | --- | --- | --- | --- | --- |\n";
  for (const TRow& row : rows) {
    const double peer = row.peerMs.Median();
    std::cout << fmt::format("| {} | {} | {} {} | {:.2f} | {} | {:.2f} / {:.2f} MB | {:.1f} / {:.1f} MB |\n",
                             row.measure, row.agentMs.Text("ms"), row.peer, row.peerMs.Text("ms"),
                             peer > 0 ? row.agentMs.Median() / peer : 0.0, row.goal, row.agentMb.Median(),
                             row.peerMb.Median(), row.agentPeak.Median() / 1024, row.peerPeak.Median() / 1024);
  }
}

int Bench(const std::filesystem::path& executable) {
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  const int dpi = std::max(25, EnvInt("BENCH_DPI", 300));
  test::TempDir sane, files;
  WriteSaneConfig(sane, dpi);
  std::unique_ptr<test::ScopedEnv> saneEnv;
  // The agent's machine points SANE at its own folder; both sides take this one instead.
  TAgent agent(executable, [&] { saneEnv = std::make_unique<test::ScopedEnv>("SANE_CONFIG_DIR", sane.path().string()); });

  const Json base = {{"scanner_name", "test:0"}, {"resolution", dpi}, {"pixel_mode", 1}, {"show_progress_UI", false}};
  const auto with = [&](int format, int quality) {
    Json data = base;
    data["output_image_format"] = format;
    if (quality > 0) data["jpg_compression_quality"] = quality;
    return data;
  };
  std::vector<TRow> rows;
  rows.push_back({"scan -> JPEG, the page's default quality (100)", "`scanimage --format=jpeg` (75)", with(0, 0), "jpeg",
                  {}, {}, {}, {}, {}, {}, "<= 1.5x"});
  rows.push_back({"scan -> JPEG, quality 75", "`scanimage --format=jpeg` (75)", with(0, 75), "jpeg", {}, {}, {}, {}, {},
                  {}, "<= 1.5x"});
  rows.push_back({"scan -> PDF, default quality (100)", "`scanimage --format=pdf` (75)", with(3, 0), "pdf", {}, {}, {},
                  {}, {}, {}, "<= 1.5x, peak <= 64 MB"});
  rows.push_back({"scan -> PDF, quality 75", "`scanimage --format=pdf` (75)", with(3, 75), "pdf", {}, {}, {}, {}, {},
                  {}, "<= 1.5x, peak <= 64 MB"});
  rows.push_back({"scan -> PNG", "`scanimage --format=png`", with(1, 0), "png", {}, {}, {}, {}, {}, {}, "-"});

  int count = 0;
  // One scan each way first, so that neither side pays for its first start in the figures.
  AgentScan(agent, rows[0].data, fmt::format("warm{}", ++count));
  Scanimage("jpeg", files / "warm.jpeg", dpi);
  for (int round = 0; round < rounds; ++round) {
    for (TRow& row : rows) {
      const bool agentFirst = round % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == agentFirst) {
          const TRun run = AgentScan(agent, row.data, fmt::format("scan{}", ++count));
          row.agentMs.Add(run.ms);
          row.agentMb.Add(run.bytes / (1 << 20));
          row.agentPeak.Add(run.peakKb);
        } else {
          const TRun run = Scanimage(row.format, files / ("out." + row.format), dpi);
          row.peerMs.Add(run.ms);
          row.peerMb.Add(run.bytes / (1 << 20));
          row.peerPeak.Add(run.peakKb);
        }
      }
    }
  }
  Print(rows, rounds, dpi);
  return 0;
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::cerr << "usage: kestrane_bench_scan <agent executable>\n";
    return 2;
  }
  try {
    return kestrane::bench::Bench(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
}
