#pragma once
// The machine-wide vault is readable by the members of one group. The install step (run as root
// through sudo or pkexec) creates that group when it is missing and adds the user who asked for the
// installation, so that user's instances can open the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrane {

struct TGroupPaths {
  // Empty: the machine's own group database; otherwise groupadd/usermod work on <prefix>/etc.
  std::filesystem::path rootPrefix;
};

std::optional<gid_t> FindGroup(const std::string& name, const TGroupPaths& paths);

// Whether the group database lists `user` as a member of group `name` (as a supplementary member or by
// the user's primary group).
bool IsGroupMember(const std::string& name, const std::string& user, const TGroupPaths& paths);

// The account name of `uid`, or the number when the password database has none.
std::string UserNameOf(uid_t uid);

// SUDO_USER, else the name of the user PKEXEC_UID stands for; empty when neither names a user.
std::string InvokingUserName();

// The id of group `name`, created (as a system group) when missing; `user` (when not empty) is made a
// member. Throws EChildProcess when groupadd or usermod fails, ETrustStore when the group stays missing or
// the user is still not its member.
gid_t EnsureAgentGroup(const std::string& name, const std::string& user, const TGroupPaths& paths);

}  // namespace kestrane
