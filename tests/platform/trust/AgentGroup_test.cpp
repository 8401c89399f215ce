/*
 * Tests the agent-group helpers on a throwaway copy of the group, gshadow, passwd and shadow
 * files, never the host's /etc. The fixture gives each file a root and an alice entry, and
 * TGroupPaths points FindGroup and EnsureAgentGroup at that copy. A separate table checks how
 * InvokingUserName picks the caller from SUDO_USER and PKEXEC_UID.
 */
#include "platform/trust/AgentGroup.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/trust/TrustFixtures.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// groupadd and usermod on a private /etc.
class PrivateGroupDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "etc/group", "root:x:0:\nalice:x:1234:\n");
    WriteFile(root_ / "etc/gshadow", "root:*::\nalice:!::\n");
    WriteFile(root_ / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234::/home/alice:/bin/sh\n");
    WriteFile(root_ / "etc/shadow", "root:*:19000:0:99999:7:::\nalice:!:19000:0:99999:7:::\n");
  }
  TTempDir root_;
};

TEST_F(PrivateGroupDatabase, CreatesTheGroupOnceAndAddsTheInvokingUser) {
  const TGroupPaths paths{root_.path()};
  EXPECT_FALSE(FindGroup("kestrane", paths).has_value());

  const gid_t gid = EnsureAgentGroup("kestrane", "alice", paths);
  EXPECT_EQ(FindGroup("kestrane", paths), gid);
  const std::string group = ReadFile(root_ / "etc/group");
  EXPECT_NE(group.find("kestrane:x:" + std::to_string(gid) + ":alice\n"), std::string::npos) << group;

  // A second call must give the same gid and leave the file byte for byte unchanged, so a repeated
  // run adds neither a duplicate group nor a duplicate member.
  EXPECT_EQ(EnsureAgentGroup("kestrane", "alice", paths), gid);
  EXPECT_EQ(ReadFile(root_ / "etc/group"), group);
}

TEST_F(PrivateGroupDatabase, AnUnknownUserIsAnError) {
  EXPECT_THROW(EnsureAgentGroup("kestrane", "nobody-here", TGroupPaths{root_.path()}), EChildProcess);
}

TEST(InvokingUser, ComesFromSudoElsePkexec) {
  struct TCase {
    const char* sudoUser;
    const char* pkexecUid;
    std::string expected;
  };
  // A set SUDO_USER wins. Without it, PKEXEC_UID 0 resolves to root and the non-numeric x1 gives
  // an empty name. An empty SUDO_USER also gives an empty name.
  for (const TCase& c : {TCase{"alice", "0", "alice"}, TCase{nullptr, "0", "root"}, TCase{nullptr, "x1", ""},
                         TCase{"", nullptr, ""}}) {
    c.sudoUser ? ::setenv("SUDO_USER", c.sudoUser, 1) : ::unsetenv("SUDO_USER");
    c.pkexecUid ? ::setenv("PKEXEC_UID", c.pkexecUid, 1) : ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(InvokingUserName(), c.expected);
  }
  ::unsetenv("SUDO_USER");
  ::unsetenv("PKEXEC_UID");
}

}  // namespace
}  // namespace kestrane
