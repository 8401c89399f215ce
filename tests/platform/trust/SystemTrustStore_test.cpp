#include "platform/trust/SystemTrustStore.h"

#include <gtest/gtest.h>

#include "platform/trust/TrustFixtures.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// A Debian trust store in a folder of its own; update-ca-certificates is pointed at each of its
// locations, with an empty list of distribution certificates and no hooks.
class SandboxedSystemStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"usr/local/share/ca-certificates", "usr/share/ca-certificates", "etc/ssl/certs",
                               "etc/ca-certificates/update.d"})
      std::filesystem::create_directories(root_ / folder);
    WriteFile(root_ / "etc/ca-certificates.conf", "");
  }

  std::string Bundle() const { return ReadFile(root_ / "etc/ssl/certs/ca-certificates.crt"); }
  TTrustPaths Paths() const { return TTrustPaths{root_.path(), root_ / "home"}; }

  TTempDir root_;
  TTempDir fixtures_;
};

TEST_F(SandboxedSystemStore, InstallsTheAuthorityAndARenewedOneReplacesIt) {
  const std::string first = ReadFile(testing::MakeOpensslCA(fixtures_.path(), "first").cert);
  const std::string second = ReadFile(testing::MakeOpensslCA(fixtures_.path(), "second").cert);
  const auto anchor = root_ / "usr/local/share/ca-certificates/kestrane/kestrane_ca.crt";

  InstallCAInSystemStore(Paths(), "kestrane", first);
  EXPECT_EQ(ReadFile(anchor), first);
  EXPECT_EQ(testing::ModeOf(anchor), 0644u);
  EXPECT_NE(Bundle().find(first), std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "etc/ssl/certs/kestrane_ca.pem"), anchor);

  InstallCAInSystemStore(Paths(), "kestrane", second);
  EXPECT_EQ(ReadFile(anchor), second);
  EXPECT_NE(Bundle().find(second), std::string::npos);
  EXPECT_EQ(Bundle().find(first), std::string::npos);
}

TEST_F(SandboxedSystemStore, DetectsTheDebianFamilyBelowThePrefix) {
  const TSystemTrustStore store = DetectSystemTrustStore(Paths(), "kestrane");
  EXPECT_EQ(store.family, "debian");
  EXPECT_EQ(store.anchorFile, root_ / "usr/local/share/ca-certificates/kestrane/kestrane_ca.crt");
  EXPECT_EQ(store.bundle, root_ / "etc/ssl/certs/ca-certificates.crt");
}

// A refresh tool that exits 0 without touching the store (as an older update-ca-certificates does for an
// option it does not know) must not pass for an installed authority.
TEST_F(SandboxedSystemStore, ARefreshThatLeavesTheBundleWithoutTheAuthorityFails) {
  const std::string ca = ReadFile(testing::MakeOpensslCA(fixtures_.path(), "ca").cert);
  const auto tools = fixtures_ / "tools";
  WriteFile(tools / "update-ca-certificates", "#!/bin/sh\necho \"usage: update-ca-certificates\"\nexit 0\n");
  std::filesystem::permissions(tools / "update-ca-certificates", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  test::ScopedEnv fakePath("PATH", tools.string() + ":" + (path ? path : ""));

  try {
    InstallCAInSystemStore(Paths(), "kestrane", ca);
    FAIL() << "an untouched bundle passed";
  } catch (const ETrustStore& error) {
    EXPECT_NE(std::string(error.what()).find("debian"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("ca-certificates.crt"), std::string::npos) << error.what();
  }
  // A stale bundle holding another authority is no better.
  WriteFile(root_ / "etc/ssl/certs/ca-certificates.crt", ReadFile(testing::MakeOpensslCA(fixtures_.path(), "other").cert));
  EXPECT_THROW(InstallCAInSystemStore(Paths(), "kestrane", ca), ETrustStore);
}

TEST(SystemTrustBundle, FindsTheAuthorityWhateverTheLineBreaks) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBaaaa\nbbbbcccc\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string bundle;
    std::string certificate;
    bool held;
  } cases[] = {
      {"as written", "x\n" + pem + "y\n", pem, true},
      {"CRLF line ends", "-----BEGIN CERTIFICATE-----\r\nMIIBaaaabbbb\r\ncccc\r\n-----END CERTIFICATE-----\r\n", pem, true},
      {"another certificate", "-----BEGIN CERTIFICATE-----\nMIIBzzzz\n-----END CERTIFICATE-----\n", pem, false},
      {"empty bundle", "", pem, false},
      {"empty certificate", pem, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BundleHoldsCertificate(c.bundle, c.certificate), c.held) << c.name;
}

TEST(SystemTrustStore, AMachineWithoutAKnownStoreIsReported) {
  TTempDir root;
  // A Fedora anchor folder below a prefix is not used: its tool cannot be kept inside the prefix.
  std::filesystem::create_directories(root / "etc/pki/ca-trust/source/anchors");
  EXPECT_THROW(DetectSystemTrustStore(TTrustPaths{root.path(), root / "home"}, "kestrane"), ETrustStore);
  EXPECT_THROW(InstallCAInSystemStore(TTrustPaths{root.path(), root / "home"}, "kestrane", "x"), ETrustStore);
}

}  // namespace
}  // namespace kestrane
