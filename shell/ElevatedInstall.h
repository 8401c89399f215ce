#pragma once
// Installing the certificates needs root. An instance that is not root asks polkit to run this
// program once more as root with --reinstall-certificates, waits for it and reports how it ended.

#include <string>
#include <vector>

namespace kestrane {

// {"pkexec", <this program's absolute path>, "--reinstall-certificates"}
std::vector<std::string> ElevatedInstallCommand();

// Runs the command and waits. Exit status 0 is success; anything else throws kestrane::Exception whose
// message says what the status means (pkexec: 126 refused or dismissed, 127 no authentication agent
// or not authorised) followed by what the program printed.
void RunElevatedInstall(const std::vector<std::string>& command);

}  // namespace kestrane
