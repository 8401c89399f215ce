/*
 * Answers questions about the running user and machine from the environment, the password
 * database, the interface list and the scheduler's affinity mask. Each function stands alone. The
 * only shared state is the administrator check: an atomic function pointer that IsUserAdmin calls
 * and SetAdminCheck replaces.
 */
#include "core/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/CHandle.h"

namespace kestrane {

namespace {

bool EffectiveUidIsRoot() { return ::geteuid() == 0; }

// Atomic so that a swap made by a test on one thread and a call on another do not race on the
// pointer.
std::atomic<TAdminCheck> adminCheck{&EffectiveUidIsRoot};

using IfAddrsPtr = TCHandle<ifaddrs, ::freeifaddrs>;

}  // namespace

std::string GetEnvUserName() {
  // An empty USER counts as unset and falls through to the password database of the effective
  // user.
  if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') return user;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r reports an unknown user by returning 0 with found left null, so both are checked;
  // any failure gives an empty name.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return {};
}

std::optional<std::filesystem::path> GetUserHomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return found->pw_dir;
  return std::nullopt;
}

std::string GetHostComputerName() {
  std::array<char, 256> name{};
  // Passing one byte less than the array leaves the last zero byte untouched, so a name cut at 255
  // characters still ends in a terminator.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::vector<std::string> GetLocalIPs() {
  std::vector<std::string> addresses;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return addresses;
  const IfAddrsPtr list(raw);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Only IPv4 entries are kept; an interface with both IPv4 and IPv6 appears once for each
    // address, and only the IPv4 one passes.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) addresses.emplace_back(text.data());
  }
  return addresses;
}

unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity call fails or counts zero, hardware_concurrency is used; it may return 0, so
  // max keeps the result at least 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

bool IsUserAdmin() { return adminCheck.load()(); }

void SetAdminCheck(TAdminCheck check) { adminCheck.store(check != nullptr ? check : &EffectiveUidIsRoot); }

}  // namespace kestrane
