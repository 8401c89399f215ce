#include "platform/SystemTrustStore.h"

#include <gtest/gtest.h>

#include "platform/trust/TrustFixtures.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// A Debian trust store in a folder of its own; update-ca-certificates works on it through --sysroot,
// with an empty list of distribution certificates and no hooks.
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
  EXPECT_EQ(store.refresh, (std::vector<std::string>{"update-ca-certificates", "--sysroot", root_.path().string()}));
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
