/*
 * Tests program and host information: the shape of the build versions, the members of the client
 * app info, the two product-edition checks on the global ProductName, lookups of user name, home
 * folder, host name and local IPs from the environment or the system account, and the replaceable
 * admin check.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <regex>

#include "CoreTestSupport.h"
#include "core/AppIdentity.h"
#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "core/TextUtils.h"

namespace kestrane {
namespace {

TEST(ProgramInfo, VersionsComeFromTheBuild) {
  // The file version has four dotted numbers and starts with the short version plus a dot.
  EXPECT_TRUE(std::regex_match(GetFileVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << GetFileVersion();
  EXPECT_TRUE(GetFileVersion().starts_with(GetShortVersion() + "."));
  EXPECT_TRUE(std::string(BuildVersion()).starts_with(GetShortVersion()));
}

TEST(ProgramInfo, ClientAppInfoNamesVersionOsAndArchitecture) {
  const Json info = GetClientAppInfo();
  EXPECT_EQ(info["version"], GetFileVersion());
  EXPECT_EQ(info["os"], "Linux");
#if defined(__x86_64__)
  EXPECT_EQ(info["arch"], "x86_64");
#endif
  // Exactly these three members, no more.
  EXPECT_EQ(info.size(), 3u);
}

class ProductNameTest : public testing::Test {
 protected:
  // The member below copies ProductName when the fixture is built, and this puts it back, so a
  // name set by a test does not reach other tests.
  ~ProductNameTest() override { ProductName = saved_; }

 private:
  std::string saved_ = ProductName;
};

TEST_F(ProductNameTest, EditionTestsArePrefixesAndCaseSensitive) {
  struct Case {
    const char* product;
    bool lumaroq;
    bool quorvane;
  };
  // Prefix matches are case-sensitive: a lower-case first letter, a cut-short name and empty text
  // all fail.
  const Case cases[] = {{"Lumaroq Print", true, false}, {"Quorvane", false, true},
                        {"lumaroq Print", false, false}, {"Ulmex Kestrane", false, false},
                        {"", false, false},             {"Quorvan", false, false}};
  for (const auto& c : cases) {
    ProductName = c.product;
    EXPECT_EQ(IsLumaroqProduct(), c.lumaroq) << c.product;
    EXPECT_EQ(IsQuorvaneProduct(), c.quorvane) << c.product;
  }
}

TEST(HostInfo, UserNameFromEnvironmentElseTheAccount) {
  {
    test::ScopedEnv user("USER", "someone");
    EXPECT_EQ(GetEnvUserName(), "someone");
  }
  // With USER unset, the name comes from the account, so it is "root" when running as effective
  // root.
  test::ScopedEnv user("USER", std::nullopt);
  EXPECT_FALSE(GetEnvUserName().empty());
  if (::geteuid() == 0) {
    EXPECT_EQ(GetEnvUserName(), "root");
  }
}

TEST(HostInfo, HomeFromEnvironmentElseTheAccount) {
  {
    test::ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(GetUserHomeFolder(), std::filesystem::path("/somewhere/else"));
  }
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // An empty HOME names no folder, as if it were unset.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    test::ScopedEnv home("HOME", value);
    EXPECT_EQ(GetUserHomeFolder(), std::filesystem::path(account->pw_dir)) << value.value_or("(unset)");
  }
}

TEST(HostInfo, HostNameIsTheKernelsName) {
  char name[256] = {};
  // Passing one less than the buffer size keeps a final zero, so the name stays terminated even if
  // it is cut short.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(GetHostComputerName(), name);
}

TEST(HostInfo, LocalIPsAreDottedAndNeverLoopback) {
  // A host with no addresses passes without checking anything.
  for (const auto& address : GetLocalIPs()) {
    EXPECT_TRUE(IsIPv4Address(address)) << address;
    EXPECT_FALSE(address.starts_with("127.")) << address;
  }
}

bool Yes() { return true; }
bool No() { return false; }

// SetAdminCheck swaps in the given function and nullptr restores the default. The test ends on
// nullptr, so later tests see the default.
TEST(HostInfo, AdminCheckFollowsTheSeamAndDefaultsToEffectiveRoot) {
  SetAdminCheck(&Yes);
  EXPECT_TRUE(IsUserAdmin());
  SetAdminCheck(&No);
  EXPECT_FALSE(IsUserAdmin());
  SetAdminCheck(nullptr);
  EXPECT_EQ(IsUserAdmin(), ::geteuid() == 0);
}

}  // namespace
}  // namespace kestrane
