#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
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

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input) {
  if (argv.empty()) throw EChildProcess("Cannot run an empty command");
  const std::string program = FindProgram(argv[0]);
  TPipe in(true);
  TPipe out(false);
  TFileActions actions;
  posix_spawn_file_actions_adddup2(actions.Get(), in.Read(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, args.data(), environ);
  if (error != 0) throw EChildProcess("Cannot run " + argv[0] + ": " + std::strerror(error));
  in.CloseRead();
  out.CloseWrite();
  WriteAll(in.Write(), input);
  ::shutdown(in.Write(), SHUT_WR);
  in.CloseWrite();

  TProcessResult result;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(out.Read(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.output.size() < kMaxOutput) result.output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw EChildProcess("Cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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
