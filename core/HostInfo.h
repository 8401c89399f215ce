#pragma once
// Facts about the user and the machine the agent runs on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

// $USER, else the name of the effective user.
std::string GetEnvUserName();
// $HOME, else the home folder of the effective user's account; nothing when neither names one.
std::optional<std::filesystem::path> GetUserHomeFolder();
// The host name, at most 255 characters.
std::string GetHostComputerName();
// Dotted IPv4 addresses of the interfaces that are up, loopback excluded, in interface order.
std::vector<std::string> GetLocalIPs();

// The processors this process may run on: fewer than the machine has when the agent is pinned.
unsigned UsableProcessorCount();

// True when the agent runs with administrator rights (effective uid 0).
bool IsUserAdmin();

// Tests replace the administrator check through this seam; nullptr restores the real one.
using TAdminCheck = bool (*)();
void SetAdminCheck(TAdminCheck check);

}  // namespace kestrane
