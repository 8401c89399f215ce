#pragma once
// Helper programs (certutil, update-ca-certificates, groupadd) run from an argv vector, never through a
// shell, with their exit status checked.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/Exceptions.h"
#include "core/UniqueFd.h"

namespace kestrane {

class EChildProcess : public Exception {
 public:
  using Exception::Exception;
};

struct TProcessResult {
  int exitCode = -1;   // -1 when the program ended by a signal
  std::string output;  // standard output and error together, bounded
  bool timedOut = false;
};

struct TProcessOptions {
  // Zero waits for ever; otherwise the program (with its process group, when it has one) is killed
  // once the time is up.
  std::chrono::milliseconds timeout{0};
  // The program and everything it starts share a process group of their own, which is killed when
  // the time is up and once the program has ended, so no helper it started outlives it.
  bool ownProcessGroup = false;
  // Variables set for the program (a value) or removed from its environment (none).
  std::map<std::string, std::optional<std::string>> environment;
};

// argv[0] is looked up in PATH and then in /usr/sbin, /usr/bin, /sbin and /bin (system tools are
// often outside a user's PATH). `input` is the program's standard input. Throws EChildProcess when the
// program cannot be started.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input = {});
TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input, const TProcessOptions& options);

// A program left running for its caller to talk to: its standard input, output and errors are one
// socket (writes to a program that has quit give EPIPE with MSG_NOSIGNAL), `ended` its pidfd, readable
// once it has ended. The caller reaps it with waitpid; with ownProcessGroup it also kills what is left
// of the group before that, as RunProcess does.
struct TSpawnedProcess {
  pid_t pid = -1;
  TUniqueFd io;
  TUniqueFd ended;
};
TSpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const TProcessOptions& options);

// As RunProcess; a non-zero exit status throws EChildProcess with the program's name and output.
std::string RunProcessChecked(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace kestrane
