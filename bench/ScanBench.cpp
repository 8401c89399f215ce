// Scan jobs through the running agent's WebSocket beside `scanimage` on the same SANE test backend, an
// A4 page at 300 dpi in colour, interleaved over several rounds. Each result is compared with a peer
// that makes the same kind of file: the same JPEG quality, lossless PDF pictures against lossless ones
// (and, for reference, with scanimage's own JPEG at 75 and its PDF of JPEG pictures). Prints each
// figure's median and spread, the ratio of the medians, the size of what each side made and its peak
// memory: the agent's growth over its resident size before the scan, the peer's whole peak (its
// pipeline's processes together). It measures; it asserts nothing.
// Usage: kestrane_bench_scan <agent executable>
// Environment: BENCH_ROUNDS (5), BENCH_DPI (300), BENCH_ONLY (only the rows whose measure holds this text,
// for a profiler).

#include <fcntl.h>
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

// One scan_job of the page: from the request to its closing message. The page keeps its connection and
// its reading buffer from scan to scan, as a page that scans again does, and takes each picture in
// without copying it again: the figure is the agent's, not the growing of a test client's buffers.
TRun AgentScan(TAgent& agent, test::TWsClient& page, const Json& data, const std::string& id) {
  ResetPeak(agent.Pid());
  const std::int64_t before = ProcKb(agent.Pid(), "VmRSS");
  TRun run;
  const auto start = Clock::now();
  page.WriteText(WriteJsonLine(Json{{"id", id}, {"type", "scan_job"}, {"data", data.dump()}}));
  for (;;) {
    std::size_t size = 0;
    const test::TWsMessage message = page.ReadKept(id.size(), size);
    if (message.binary) {
      // A picture ends with the id of the request it answers.
      if (message.data != id) throw std::runtime_error("a picture came without its request's id");
      run.bytes += static_cast<double>(size - id.size());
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

// One peer command: its argv, and whether its output goes on to the next command of its step.
using TCommand = std::vector<std::string>;
// A peer: steps run one after another, the commands of a step as one pipeline.
using TPeerSteps = std::vector<std::vector<TCommand>>;

// One pipeline, each command's stdout into the next one's stdin, the last one's to /dev/null; with the
// peak resident size of its processes together. The kernel's count for a spawned child would include
// this process's own pages from before the exec, so each child's high-water mark is read from /proc
// while it runs; only growth in its last two milliseconds can be missed.
TRun RunPipeline(const std::vector<TCommand>& commands) {
  std::vector<pid_t> pids;
  int input = -1;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int pipeFds[2] = {-1, -1};
    const bool last = i + 1 == commands.size();
    if (!last && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> arguments = commands[i];
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (last)
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input >= 0) ::close(input);
    if (!last) ::close(pipeFds[1]);
    input = last ? -1 : pipeFds[0];
    if (spawned != 0) throw std::runtime_error(commands[i][0] + " could not be started");
    pids.push_back(pid);
  }
  TRun run;
  std::vector<std::int64_t> peaks(pids.size(), 0);
  for (std::size_t running = pids.size(); running > 0;) {
    running = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] == 0) continue;
      int status = 0;
      if (::waitpid(pids[i], &status, WNOHANG) == 0) {
        peaks[i] = std::max(peaks[i], ProcKb(pids[i], "VmHWM"));
        ++running;
        continue;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(commands[i][0] + " failed");
      pids[i] = 0;
    }
    if (running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const std::int64_t peak : peaks) run.peakKb += static_cast<double>(peak);
  return run;
}

// The peer's steps in turn; the size is that of the file `out` the last step wrote, the peak the
// largest of any step.
TRun RunPeer(const TPeerSteps& steps, const std::filesystem::path& out) {
  TRun run;
  const auto start = Clock::now();
  for (const auto& step : steps) run.peakKb = std::max(run.peakKb, RunPipeline(step).peakKb);
  run.ms = Ms(Clock::now() - start);
  run.bytes = static_cast<double>(std::filesystem::file_size(out));
  return run;
}

TCommand Scanimage(const std::string& format, int dpi) {
  return {"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", std::to_string(dpi), "--format=" + format};
}

struct TPeer {
  std::string name;
  TPeerSteps steps;
  TSeries ms, mb, peak;
};

struct TRow {
  std::string measure;
  Json data;
  std::vector<TPeer> peers;
  TSeries agentMs, agentMb, agentPeak;
  std::string goal;
};

void Print(const std::vector<TRow>& rows, int rounds, int dpi) {
  std::cout << fmt::format("\nA4 at {} dpi, colour, SANE test backend; median [min-max] over {} rounds\n\n", dpi, rounds);
  std::cout << "| measure | agent | peer | ratio | goal | size agent / peer | peak RSS agent (growth) / peer |\n"
               "| --- | --- | --- | --- | --- | --- | --- |\n";
  for (const TRow& row : rows)
    for (const TPeer& peer : row.peers) {
      const double peerMs = peer.ms.Median();
      std::cout << fmt::format("| {} | {} | {} {} | {:.2f} | {} | {:.2f} / {:.2f} MB | {:.1f} / {:.1f} MB |\n",
                               row.measure, row.agentMs.Text("ms"), peer.name, peer.ms.Text("ms"),
                               peerMs > 0 ? row.agentMs.Median() / peerMs : 0.0, row.goal, row.agentMb.Median(),
                               peer.mb.Median(), row.agentPeak.Median() / 1024, peer.peak.Median() / 1024);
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
  const std::string out = (files / "out").string(), tiff = (files / "scan.tiff").string();
  const auto to = [&](TCommand command) {
    command.insert(command.end(), {"-o", out});
    return command;
  };
  // scanimage writes JPEG (its PDF's pictures too) only at quality 75: a page at the agent's default of
  // 100 is compared with scanimage's picture made into a JPEG at 100 by cjpeg, and a lossless PDF with
  // scanimage's TIFF made into a PDF by tiff2pdf with deflated pictures, like against like.
  const TPeer jpeg75{"`scanimage --format=jpeg` (75)", {{to(Scanimage("jpeg", dpi))}}, {}, {}, {}};
  const TPeer jpeg100{"`scanimage --format=pnm | cjpeg -quality 100`",
                      {{Scanimage("pnm", dpi), {"cjpeg", "-quality", "100", "-outfile", out}}}, {}, {}, {}};
  const TPeer pdf75{"`scanimage --format=pdf` (JPEG 75)", {{to(Scanimage("pdf", dpi))}}, {}, {}, {}};
  const TPeer pdfLossless{"`scanimage --format=tiff` + `tiff2pdf -z` (lossless)",
                          {{{"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", std::to_string(dpi),
                             "--format=tiff", "-o", tiff}},
                           {{"tiff2pdf", "-z", "-o", out, tiff}}},
                          {}, {}, {}};
  const TPeer png{"`scanimage --format=png`", {{to(Scanimage("png", dpi))}}, {}, {}, {}};
  std::vector<TRow> rows;
  rows.push_back({"scan -> JPEG, the page's default quality (100)", with(0, 0), {jpeg100, jpeg75}, {}, {}, {}, "<= 1.3x"});
  rows.push_back({"scan -> JPEG, quality 75", with(0, 75), {jpeg75}, {}, {}, {}, "<= 1.5x"});
  rows.push_back({"scan -> PDF (lossless pictures)", with(3, 0), {pdfLossless, pdf75}, {}, {}, {},
                  "<= 1.5x, peak <= 64 MB"});
  rows.push_back({"scan -> PNG", with(1, 0), {png}, {}, {}, {}, "-"});
  if (const char* only = std::getenv("BENCH_ONLY"); only != nullptr && *only != '\0')
    std::erase_if(rows, [only](const TRow& row) { return row.measure.find(only) == std::string::npos; });
  if (rows.empty()) throw std::runtime_error("BENCH_ONLY matches no row");

  int count = 0;
  // One scan each way first, so that neither side pays for its first start in the figures.
  const auto page = agent.Page();
  AgentScan(agent, *page, rows[0].data, fmt::format("warm{}", ++count));
  RunPeer(rows[0].peers[0].steps, out);
  for (int round = 0; round < rounds; ++round) {
    for (TRow& row : rows) {
      const bool agentFirst = round % 2 == 0;
      const auto agentRun = [&] {
        const TRun run = AgentScan(agent, *page, row.data, fmt::format("scan{}", ++count));
        row.agentMs.Add(run.ms);
        row.agentMb.Add(run.bytes / (1 << 20));
        row.agentPeak.Add(run.peakKb);
      };
      if (agentFirst) agentRun();
      for (TPeer& peer : row.peers) {
        const TRun run = RunPeer(peer.steps, out);
        peer.ms.Add(run.ms);
        peer.mb.Add(run.bytes / (1 << 20));
        peer.peak.Add(run.peakKb);
      }
      if (!agentFirst) agentRun();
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
