#pragma once
// A program (the agent, a browser) started in the background with its output in a log file, in a
// process group of its own so that helpers it starts go with it; stopped by its process id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrane::test {

class TBackgroundProcess {
 public:
  // `environment` is the program's whole environment; none: the test's own.
  TBackgroundProcess(const std::filesystem::path& executable, std::vector<std::string> arguments,
                     std::filesystem::path log, std::optional<std::vector<std::string>> environment = std::nullopt)
      : log_(std::move(log)) {
    arguments.insert(arguments.begin(), executable.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
      for (auto& entry : *environment) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(),
                    environment ? envp.data() : environ) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    group_ = pid_;
  }
  ~TBackgroundProcess() { Stop(SIGTERM); }
  TBackgroundProcess(const TBackgroundProcess&) = delete;
  TBackgroundProcess& operator=(const TBackgroundProcess&) = delete;

  bool Started() const { return group_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Running() { return pid_ > 0 && !Reaped(WNOHANG); }
  // Sends the signal and waits for the end (a program that ignores it is killed after 10 s), then
  // kills whatever it left in its group. The exit status, -1 after a signal.
  std::optional<int> Stop(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      for (int i = 0; i < 200 && !Reaped(WNOHANG); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reaped(0);
      }
    }
    if (group_ > 0) kill(-group_, SIGKILL);
    group_ = -1;
    return exit_;
  }
  const std::filesystem::path& Log() const { return log_; }

 private:
  bool Reaped(int options) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return false;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  pid_t group_ = -1;
  std::optional<int> exit_;
};

}  // namespace kestrane::test
