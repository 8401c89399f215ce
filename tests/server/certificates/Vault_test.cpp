/*
 * Exercises the certificate vault's load and install steps against a fake machine rooted in a
 * temporary folder. A parameterised suite prepares a missing, expiring, still-valid,
 * foreign-password or unparsable vault at the default or a named path and calls LoadVault once. An
 * error case must throw the exact message and leave the file untouched. A success case checks the
 * CA copy, the user's NSS import and, for a new authority, its password, mode, group, system
 * anchor and Firefox policy. Further tests cover repeated or userless installs, a renewed
 * authority replacing the old one, and a renewal that fails halfway.
 */
#include "server/certificates/CertificateVault.h"

#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/trust/AgentGroup.h"
#include "platform/trust/NssTrustStore.h"
#include "server/certificates/CertTestSupport.h"
#include "server/certificates/CertificateFiles.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TVaultMachine;
using testing::WriteFile;

// How the vault file is prepared before the load: absent, an authority with 14 or 16 days left,
// one sealed with a password other than the machine's, or text that is not PKCS#12. As the rows
// below show, 14 days gets the default vault renewed while 16 days keeps it.
enum class TFixture { None, Expiring14Days, Valid16Days, OtherPassword, Garbage };
// Created means the load wrote a new authority, Kept that it returned the fixture's authority
// unchanged, Error that it threw EVaultError.
enum class TOutcome { Created, Kept, Error };

// One row of the parameterised suite; name also becomes the gtest case name through the generator
// at the end of the instantiation.
struct TVaultCase {
  const char* name;
  TFixture fixture;
  const char* vaultFilePath;  // relative to the machine's root; "" for the default vault
  TOutcome outcome;
  const char* error = "";     // the message; `%s` is the vault path
  // Runs with editionProduct set, where the configured password and named path are given but a
  // vault is still created that opens with the default password.
  bool edition = false;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const TVaultCase& c, std::ostream* out) { *out << c.name; }

const char* const kGarbage = "this is not a PKCS#12 file\n";

class VaultLifeCycle : public ::testing::TestWithParam<TVaultCase> {
 protected:
  TVaultMachine machine_;
};

TEST_P(VaultLifeCycle, AnAdministratorsLoad) {
  const TVaultCase& c = GetParam();
  TVaultOptions options = machine_.Options(true);
  options.editionProduct = c.edition;
  if (c.edition) options.vaultPassword = "editions ignore this setting";
  // A named path is placed under the machine's root so every case stays inside the temporary tree;
  // an empty string keeps the default location.
  if (*c.vaultFilePath != '\0') options.vaultFilePath = (machine_.Root() / c.vaultFilePath).string();
  // Resolved before the fixtures are written so each fixture lands exactly where LoadVault will
  // look.
  const auto path = GetVaultPath(options);
  machine_.Install();

  std::string fixturePem;
  switch (c.fixture) {
    case TFixture::None: break;
    case TFixture::Expiring14Days: fixturePem = machine_.MakeVault(path, 14); break;
    case TFixture::Valid16Days: fixturePem = machine_.MakeVault(path, 16); break;
    case TFixture::OtherPassword: {
      WriteFile(machine_.Root() / "other.secret", "another password\n");
      fixturePem = machine_.MakeVault(path, 100, machine_.Root() / "other.secret");
      break;
    }
    case TFixture::Garbage: WriteFile(path, kGarbage); break;
  }
  // Snapshot of the fixture bytes: an error case must leave them unchanged, and a Kept case must
  // not rewrite them.
  const std::string before = c.fixture == TFixture::None ? "" : ReadFile(path);

  if (c.outcome == TOutcome::Error) {
    try {
      LoadVault(options);
      FAIL() << "no error";
    } catch (const EVaultError& error) {
      std::string expected = c.error;
      // Substitutes the resolved vault path for the %s placeholder, so the message names the exact
      // file, e.g. <root>/named/ca.pfx for the named rows.
      expected.replace(expected.find("%s"), 2, path.string());
      EXPECT_EQ(error.what(), expected);
    }
    // A missing file compares as empty, so MissingNamedPath also checks that the failed load
    // created no file.
    EXPECT_EQ(std::filesystem::exists(path) ? ReadFile(path) : "", before) << "the vault must stay as it was";
    // A failed load must not install any authority system-wide.
    EXPECT_FALSE(std::filesystem::exists(machine_.SystemAnchor()));
    return;
  }

  const auto storage = LoadVault(options);
  X509* ca = storage->First().Cert();
  ASSERT_TRUE(storage->First().HasPrivateKey());
  const std::string pem = testing::Pem(ca);
  EXPECT_EQ(ReadFile(GetCACopyPath(machine_.UserData())), pem);
  // The vault file's bytes change exactly when a new authority was created.
  EXPECT_EQ(ReadFile(path) == before, c.outcome == TOutcome::Kept);
  // Every load trusts the authority for this user's Chromium.
  const auto nss = RunProcessChecked(
      {"certutil", "-L", "-d", "sql:" + NssDatabaseFolder(machine_.Home()).string(), "-n", "Ulmex Kestrane CA", "-a"});
  // Skips the 28-character PEM header line and looks for the next 64 base64 characters of the
  // certificate in certutil's ASCII output.
  EXPECT_NE(nss.find(pem.substr(28, 64)), std::string::npos);

  if (c.outcome == TOutcome::Kept) {
    EXPECT_EQ(pem, fixturePem);
    EXPECT_FALSE(std::filesystem::exists(machine_.SystemAnchor())) << "an unchanged authority is not reinstalled";
    return;
  }
  // rfind at position 0 is a starts-with test: a created authority's common name begins with this
  // fixed prefix.
  EXPECT_EQ(testing::CommonName(ca).rfind("Ulmex Kestrane CA Root - ", 0), 0u);
  EXPECT_NE(pem, fixturePem);
  // The new vault opens with the default password, is readable by the agent's group only, and its
  // authority is installed for the system store and Firefox.
  std::string password = ReadFile(machine_.PasswordFile());
  password.pop_back();  // the fixture's line end
  // Reopening the written file with that password shows it was sealed with the default password,
  // even in the edition row that set another one.
  const auto reread = TCertificateStorage::FromPkcs12(ReadFile(path), password);
  EXPECT_EQ(testing::Pem(reread->First().Cert()), pem);
  // The group is looked up in the etc/group file under the fake root, not the real system's.
  const auto gid = FindGroup("kestrane", TGroupPaths{machine_.Root()});
  ASSERT_TRUE(gid.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits, so 0640 means owner read-write,
  // group read and nothing more.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_gid, *gid);
  EXPECT_EQ(ReadFile(machine_.SystemAnchor()), pem);
  EXPECT_NE(ReadFile(machine_.FirefoxPolicy()).find(machine_.SystemAnchor().string()), std::string::npos);
  EXPECT_TRUE(machine_.warnings.empty()) << machine_.warnings.front();
}

constexpr const char* kInvalid = kVaultInvalid;

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultLifeCycle,
    ::testing::Values(TVaultCase{"MissingDefaultIsCreated", TFixture::None, "", TOutcome::Created},
                      TVaultCase{"Expiring14DaysIsRenewed", TFixture::Expiring14Days, "", TOutcome::Created},
                      TVaultCase{"Valid16DaysIsKept", TFixture::Valid16Days, "", TOutcome::Kept},
                      TVaultCase{"UnparsableDefaultIsRepaired", TFixture::Garbage, "", TOutcome::Created},
                      TVaultCase{"OtherPasswordIsNotValidAndKept", TFixture::OtherPassword, "", TOutcome::Error,
                                 kInvalid},
                      TVaultCase{"MissingNamedPath", TFixture::None, "named/ca.pfx", TOutcome::Error, kVaultMissing},
                      TVaultCase{"NamedUnparsableIsNotValidAndKept", TFixture::Garbage, "named/ca.pfx",
                                 TOutcome::Error, kInvalid},
                      TVaultCase{"NamedExpiringIsOnlyOpened", TFixture::Expiring14Days, "named/ca.pfx", TOutcome::Kept},
                      TVaultCase{"NamedVaultDbIsCreatedLikeTheDefault", TFixture::None, "other/vault.db",
                                 TOutcome::Created},
                      TVaultCase{"EditionIgnoresTheVaultSettings", TFixture::None, "named/ca.pfx", TOutcome::Created, "",
                                 true}),
    [](const auto& row) { return std::string(row.param.name); });

// A first install creates the agent's group with the invoking user as member, the vault folder, a
// password file and a default vault, all owned by that group.
TEST(VaultInstallStep, CreatesGroupFolderAndDefaultPassword) {
  TVaultMachine machine;
  const TVaultOptions options = machine.Options(true);
  InstallCertificates(options);

  const auto gid = FindGroup("kestrane", TGroupPaths{machine.Root()});
  ASSERT_TRUE(gid.has_value());
  EXPECT_NE(ReadFile(machine.Root() / "etc/group").find("kestrane:x:" + std::to_string(*gid) + ":alice"),
            std::string::npos);
  // 02750 is setgid plus rwxr-x---, so files created inside the folder get its group; the password
  // and vault are 0640.
  for (const auto& [path, mode] : {std::pair{machine.VaultFolder(), 02750u}, std::pair{machine.PasswordFile(), 0640u},
                                   std::pair{machine.DefaultVault(), 0640u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(info.st_gid, *gid) << path;
  }
  const std::string password = ReadFile(machine.PasswordFile());
  // Exactly 32 characters from '!' to '~', so no space and no line end, unlike the fixture
  // password the suite above trims.
  ASSERT_EQ(password.size(), 32u);
  for (char ch : password) EXPECT_TRUE(ch >= '!' && ch <= '~') << int(ch);
  EXPECT_TRUE(std::filesystem::exists(machine.SystemAnchor()));

  // A second installation keeps the password and the vault that opens with it.
  const std::string vault = ReadFile(machine.DefaultVault());
  InstallCertificates(options);
  EXPECT_EQ(ReadFile(machine.PasswordFile()), password);
  EXPECT_EQ(ReadFile(machine.DefaultVault()), vault);
}

// Plain root (no sudo, no pkexec) names no user: the install works, adds nobody to the group and says
// what a user still needs.
TEST(VaultInstallStep, WithoutAnInvokingUserSaysThatNobodyJoinedTheGroup) {
  TVaultMachine machine;
  TVaultOptions options = machine.Options(true);
  // An empty invokingUser stands for plain root, where neither SUDO_USER nor PKEXEC_UID names
  // anyone.
  options.invokingUser.clear();
  // The expected advice below shows how this command is reworded: sudo is dropped and
  // SUDO_USER=NAME is put in front.
  options.installCommand = "sudo /opt/kestrane --reinstall-certificates";
  InstallCertificates(options);
  EXPECT_NE(ReadFile(machine.Root() / "etc/group").find("kestrane:x:"), std::string::npos);
  // Searches for alice only from the start of the kestrane line onward, so a mention on an earlier
  // line does not count.
  EXPECT_EQ(ReadFile(machine.Root() / "etc/group").find("alice", ReadFile(machine.Root() / "etc/group").find("kestrane:")),
            std::string::npos);
  const std::string said = "No user was made a member of the group kestrane: neither SUDO_USER nor PKEXEC_UID names "
                           "one. A user whose agent should run needs it: as root, run: usermod -a -G kestrane NAME (or "
                           "SUDO_USER=NAME /opt/kestrane --reinstall-certificates), then that user logs out and in again.";
  EXPECT_NE(std::find(machine.warnings.begin(), machine.warnings.end(), said), machine.warnings.end());
  machine.warnings.clear();
  // The default options name an invoking user, so no warning starting with "No user" may appear
  // this time.
  InstallCertificates(machine.Options(true));  // with sudo's user: nothing to say
  EXPECT_EQ(std::count_if(machine.warnings.begin(), machine.warnings.end(),
                          [](const std::string& text) { return text.rfind("No user", 0) == 0; }),
            0);
}

// Installs a 16-day authority, then overwrites it with a 14-day one so the next load renews it;
// the renewed certificate must replace the old one everywhere.
TEST(VaultInstallStep, ARenewedAuthorityReplacesTheOldOneInEveryStore) {
  TVaultMachine machine;
  const TVaultOptions options = machine.Options(true);
  machine.Install();
  const std::string old = machine.MakeVault(machine.DefaultVault(), 16);
  InstallCertificates(options);
  EXPECT_EQ(ReadFile(machine.SystemAnchor()), old);

  machine.MakeVault(machine.DefaultVault(), 14);
  const auto storage = LoadVault(options);
  const std::string renewed = testing::Pem(storage->First().Cert());
  EXPECT_EQ(ReadFile(machine.SystemAnchor()), renewed);
  // The system bundle under the fake root must now hold the renewed authority and no longer the
  // old one.
  const std::string bundle = ReadFile(machine.Root() / "etc/ssl/certs/ca-certificates.crt");
  EXPECT_NE(bundle.find(renewed), std::string::npos);
  EXPECT_EQ(bundle.find(old), std::string::npos);
}

}  // namespace
}  // namespace kestrane

namespace kestrane {
namespace {

// A failed renewal leaves the shared vault exactly as it was: the new one is written beside it and
// renamed over it only when complete.
TEST(VaultRenewal, AFailureKeepsTheOldVaultIntact) {
  TVaultMachine machine;
  TVaultOptions options = machine.Options(true);
  machine.Install();
  machine.MakeVault(machine.DefaultVault(), 14);
  const std::string before = ReadFile(machine.DefaultVault());
  // The CA copy cannot be written: a file stands where the user's folder should be.
  WriteFile(machine.Root() / "blocked", "");
  options.userDataFolder = machine.Root() / "blocked" / "kestrane";

  try {
    LoadVault(options);
    FAIL() << "no error";
  } catch (const EVaultError& error) {
    // The message is the create-failure text directly followed by the copy-failure text, with no
    // separator.
    EXPECT_EQ(error.what(), std::string(kVaultCreateFailed) + kVaultCopyFailed);
  }
  EXPECT_EQ(ReadFile(machine.DefaultVault()), before);
  // Only the vault and its password file remain in the folder, so the aborted renewal left no
  // partial file behind.
  for (const auto& entry : std::filesystem::directory_iterator(machine.VaultFolder()))
    EXPECT_TRUE(entry.path().filename() == "vault.db" || entry.path().filename() == "vault.secret") << entry.path();
}

}  // namespace
}  // namespace kestrane
