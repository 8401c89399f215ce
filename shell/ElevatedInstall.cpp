/*
 * Builds the pkexec command that runs this executable again with --reinstall-certificates, runs
 * it, and turns a non-zero exit status into an Exception text. Statuses 126 and 127 are read as
 * pkexec's refusal and authorisation failure, and -1 as an abnormal end.
 */
#include "shell/ElevatedInstall.h"

#include <filesystem>

#include "core/Exceptions.h"
#include "platform/system/ChildProcess.h"

namespace kestrane {

namespace {

std::string StatusText(int exitCode) {
  switch (exitCode) {
    case 126: return "The administrator authorisation was refused or dismissed";
    case 127:
      return "The administrator authorisation failed: no polkit authentication agent is running, or the user "
             "may not act as administrator";
    case -1: return "The certificate installation ended abnormally";
    default: return "The certificate installation ended with exit status " + std::to_string(exitCode);
  }
}

}  // namespace

std::vector<std::string> ElevatedInstallCommand() {
  // /proc/self/exe resolves to the running binary's absolute path, so pkexec starts this same
  // program.
  return {"pkexec", std::filesystem::read_symlink("/proc/self/exe").string(), "--reinstall-certificates"};
}

void RunElevatedInstall(const std::vector<std::string>& command) {
  TProcessResult result = RunProcess(command);
  if (result.exitCode == 0) return;
  // Trailing CRs and LFs are dropped; output made only of them becomes empty, because
  // find_last_not_of gives npos and npos + 1 is 0.
  result.output.erase(result.output.find_last_not_of("\r\n") + 1);
  std::string text = StatusText(result.exitCode);
  // For status 126 with output "x" the message is the refusal sentence followed by ": x".
  if (!result.output.empty()) text += ": " + result.output;
  throw Exception(text);
}

}  // namespace kestrane
