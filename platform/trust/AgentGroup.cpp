/*
 * Looks up Unix groups, checks membership and creates a group when needed. It uses the system's
 * reentrant group and password calls, or, when a root prefix is set, it scans <prefix>/etc/group
 * with fgetgrent. LookUp is the shared reader behind every group function; it copies the gid and
 * member names into a TGroupEntry so the result does not depend on the lookup buffer or
 * fgetgrent's storage. EnsureAgentGroup runs groupadd and usermod, passing --prefix when a root
 * prefix is set, and then reads the database again to confirm each change.
 */
#include "platform/trust/AgentGroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/CHandle.h"
#include "platform/system/ChildProcess.h"
#include "platform/trust/TrustPaths.h"

namespace kestrane {

namespace {

struct TGroupEntry {
  gid_t gid = 0;
  std::vector<std::string> members;
};

using FilePtr = TCHandle<FILE, std::fclose>;

// Copies the gid and the null-terminated gr_mem list into owned strings; a null gr_mem gives no
// members.
TGroupEntry FromGroup(const group& entry) {
  TGroupEntry result{entry.gr_gid, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) result.members.emplace_back(*member);
  return result;
}

std::optional<TGroupEntry> LookUp(const std::string& name, const TGroupPaths& paths) {
  if (paths.rootPrefix.empty()) {
    // A group whose entry does not fit in 64 KiB makes getgrnam_r fail with ERANGE, which reads
    // here as no such group.
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
      return std::nullopt;
    return FromGroup(entry);
  }
  // The "e" mode opens the file close-on-exec; a missing file means no group.
  FilePtr file(std::fopen((paths.rootPrefix / "etc" / "group").c_str(), "re"));
  if (!file) return std::nullopt;
  // fgetgrent reuses its storage on every call, so the matching entry is copied through FromGroup
  // before returning.
  while (const group* entry = ::fgetgrent(file.get())) {
    if (name == entry->gr_name) return FromGroup(*entry);
  }
  return std::nullopt;
}

// With a prefix such as /tmp/r, gives {tool, "--prefix", "/tmp/r"}, and callers append their own
// arguments after it.
std::vector<std::string> Command(const char* tool, const TGroupPaths& paths) {
  std::vector<std::string> argv{tool};
  if (!paths.rootPrefix.empty()) {
    argv.push_back("--prefix");
    argv.push_back(paths.rootPrefix.string());
  }
  return argv;
}

}  // namespace

std::optional<gid_t> FindGroup(const std::string& name, const TGroupPaths& paths) {
  if (auto entry = LookUp(name, paths)) return entry->gid;
  return std::nullopt;
}

std::string UserNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Falls back to the decimal uid, e.g. "1001", when the lookup fails or the account is unknown.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::to_string(uid);
  return found->pw_name;
}

bool IsGroupMember(const std::string& name, const std::string& user, const TGroupPaths& paths) {
  const auto entry = LookUp(name, paths);
  if (!entry) return false;
  for (const std::string& member : entry->members)
    if (member == user) return true;
  // getpwnam_r reads the machine's own database and not the prefix, so under a prefix only listed
  // members count.
  if (!paths.rootPrefix.empty()) return false;
  std::vector<char> buffer(16384);
  passwd account{};
  passwd* found = nullptr;
  return ::getpwnam_r(user.c_str(), &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
         found->pw_gid == entry->gid;
}

std::string InvokingUserName() {
  if (const char* sudoUser = std::getenv("SUDO_USER"); sudoUser != nullptr && *sudoUser != '\0') return sudoUser;
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  if (pkexecUid == nullptr || *pkexecUid == '\0') return {};
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(pkexecUid, &end, 10);
  // Rejects trailing characters such as "1000x" and values out of range, for which strtoul sets
  // ERANGE.
  if (errno != 0 || *end != '\0') return {};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return found->pw_name;
}

gid_t EnsureAgentGroup(const std::string& name, const std::string& user, const TGroupPaths& paths) {
  auto entry = LookUp(name, paths);
  if (!entry) {
    auto argv = Command("groupadd", paths);
    argv.insert(argv.end(), {"--system", name});
    RunProcessChecked(argv);
    entry = LookUp(name, paths);
    if (!entry) throw ETrustStore("The group " + name + " could not be created");
  }
  // An empty user needs no membership; otherwise only the supplementary member list is checked
  // here, not the user's primary group.
  bool member = user.empty();
  for (const std::string& existing : entry->members) member = member || existing == user;
  if (!member) {
    auto argv = Command("usermod", paths);
    argv.insert(argv.end(), {"-a", "-G", name, user});
    RunProcessChecked(argv);
    // Checked as the group is after groupadd: a tool's exit status alone has been seen to hide a change
    // it did not make.
    entry = LookUp(name, paths);
    bool added = false;
    // If the group is gone after usermod, the member list is empty, so the throw below fires
    // before entry is dereferenced.
    for (const std::string& existing : entry ? entry->members : std::vector<std::string>{}) added = added || existing == user;
    if (!added) throw ETrustStore("The user " + user + " could not be added to the group " + name);
  }
  return entry->gid;
}

}  // namespace kestrane
