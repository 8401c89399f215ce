#pragma once
// Helper programs (certutil, update-ca-certificates, groupadd) run from an argv vector, never through a
// shell, with their exit status checked.

#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"

namespace kestrane {

class EChildProcess : public Exception {
 public:
  using Exception::Exception;
};

struct TProcessResult {
  int exitCode = -1;   // -1 when the program ended by a signal
  std::string output;  // standard output and error together, bounded
};

// argv[0] is looked up in PATH and then in /usr/sbin, /usr/bin, /sbin and /bin (system tools are
// often outside a user's PATH). `input` is the program's standard input. Throws EChildProcess when the
// program cannot be started.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input = {});

// As RunProcess; a non-zero exit status throws EChildProcess with the program's name and output.
std::string RunProcessChecked(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace kestrane
