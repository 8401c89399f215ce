#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/UniqueFd.h"

extern char** environ;

namespace kestrane {

namespace {

constexpr std::size_t kMaxOutput = 1024 * 1024;

// The program's input side is a socket pair so that writing to a program that has already quit gives
// EPIPE (MSG_NOSIGNAL) instead of a SIGPIPE that would end the agent.
class TPipe {
 public:
  explicit TPipe(bool socket) {
    const int done = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) : ::pipe2(fds_, O_CLOEXEC);
    if (done != 0) throw EChildProcess(std::string("Cannot create a pipe: ") + std::strerror(errno));
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }
  int ReleaseRead() { return std::exchange(fds_[0], -1); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

class TSpawnAttributes {
 public:
  TSpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class TFileActions {
 public:
  TFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

bool IsExecutable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string folders;
  if (const char* path = std::getenv("PATH")) folders = path;
  folders += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && IsExecutable(std::filesystem::path(folder) / name))
      return (std::filesystem::path(folder) / name).string();
    start = end + 1;
  }
  throw EChildProcess("Cannot run " + name + ": the program is not installed");
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the program stopped reading; its exit status tells the rest
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::vector<std::string> EnvironmentFor(const TProcessOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (options.environment.count(std::string(text.substr(0, text.find('=')))) == 0) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.environment)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

using TClock = std::chrono::steady_clock;

// Milliseconds left for poll: -1 without a deadline, 0 once it has passed.
int Remaining(const std::optional<TClock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - TClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

bool Passed(const std::optional<TClock::time_point>& deadline) { return deadline && TClock::now() >= *deadline; }

// Kills what is left of the program's group while the program itself is not reaped yet, so the group
// id cannot have been given to anyone else.
void KillGroup(pid_t pid) { ::kill(-pid, SIGKILL); }

// Starts the program with the file actions given, its signals as a program's are and, when asked, in a
// process group of its own.
pid_t Spawn(const std::vector<std::string>& argv, const TProcessOptions& options, TFileActions& actions) {
  if (argv.empty()) throw EChildProcess("Cannot run an empty command");
  const std::string program = FindProgram(argv[0]);
  // Nothing of the agent's but the three standard streams: a socket of a page, or the listener, that
  // a program (LibreOffice, kept for minutes) held on to would stay open after the agent closed it.
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  TSpawnAttributes attributes;
  // The agent blocks and ignores signals for itself; a program it runs starts with none of that, so
  // that it can be ended and learns of a closed pipe as programs do.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes.Get(), &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes.Get(), 0);
  }
  posix_spawnattr_setflags(attributes.Get(), flags);
  const bool ownEnvironment = !options.environment.empty();
  const std::vector<std::string> environment = ownEnvironment ? EnvironmentFor(options) : std::vector<std::string>{};
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), args.data(),
                                  ownEnvironment ? envp.data() : environ);
  if (error != 0) throw EChildProcess("Cannot run " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// (glibc 2.36's own declaration of pidfd_open lacks C linkage for C++.)
int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input) {
  return RunProcess(argv, input, TProcessOptions{});
}

TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input, const TProcessOptions& options) {
  TPipe in(true);
  TPipe out(false);
  TFileActions actions;
  posix_spawn_file_actions_adddup2(actions.Get(), in.Read(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDERR_FILENO);
  const pid_t pid = Spawn(argv, options, actions);
  in.CloseRead();
  out.CloseWrite();
  // The input is small (a password at most): it fits the socket's buffer whether or not it is read.
  WriteAll(in.Write(), input);
  ::shutdown(in.Write(), SHUT_WR);
  in.CloseWrite();

  std::optional<TClock::time_point> deadline;
  if (options.timeout.count() > 0) deadline = TClock::now() + options.timeout;
  // Tells when the program itself ends, while a helper it started may still hold the output open.
  const TUniqueFd ended(options.ownProcessGroup || deadline ? PidFd(pid) : -1);

  TProcessResult result;
  char buffer[4096];
  bool leaderEnded = false;
  while (true) {
    if (Passed(deadline)) {
      result.timedOut = true;
      break;
    }
    pollfd watched[2] = {{out.Read(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    const nfds_t count = ended && !leaderEnded ? 2 : 1;
    const int ready = ::poll(watched, count, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (count == 2 && (watched[1].revents & POLLIN) != 0) {
      leaderEnded = true;
      if (options.ownProcessGroup) KillGroup(pid);
    }
    if (watched[0].revents == 0) continue;
    const ssize_t got = ::read(out.Read(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.output.size() < kMaxOutput) result.output.append(buffer, static_cast<std::size_t>(got));
  }
  // The output may end before the program does.
  if (!result.timedOut && ended && !leaderEnded) {
    pollfd watched{ended.get(), POLLIN, 0};
    while (true) {
      const int ready = ::poll(&watched, 1, Remaining(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0 && deadline) result.timedOut = true;
      break;
    }
  }
  if (result.timedOut) {
    if (options.ownProcessGroup)
      KillGroup(pid);
    else
      ::kill(pid, SIGKILL);
  }
  if (options.ownProcessGroup) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    KillGroup(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw EChildProcess("Cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TSpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
  TPipe io(true);
  TFileActions actions;
  posix_spawn_file_actions_adddup2(actions.Get(), io.Write(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), io.Write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), io.Write(), STDERR_FILENO);
  TSpawnedProcess spawned;
  spawned.pid = Spawn(argv, options, actions);
  spawned.ended = TUniqueFd(PidFd(spawned.pid));
  io.CloseWrite();
  spawned.io = TUniqueFd(io.ReleaseRead());
  return spawned;
}

std::string RunProcessChecked(const std::vector<std::string>& argv, std::string_view input) {
  TProcessResult result = RunProcess(argv, input);
  if (result.exitCode != 0) {
    std::string text = argv[0] + " failed with exit status " + std::to_string(result.exitCode);
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r'))
      result.output.pop_back();
    if (!result.output.empty()) text += ": " + result.output;
    throw EChildProcess(text);
  }
  return std::move(result.output);
}

}  // namespace kestrane
