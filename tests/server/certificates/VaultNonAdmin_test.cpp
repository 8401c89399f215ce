/*
 * Tests how a user without admin rights loads or installs the shared certificate vault. Each row
 * of kRows runs twice. The first run calls InstallCertificates or LoadVault in this process with
 * non-admin options. The second starts a separate probe program as the user nobody and turns its
 * output line and event-log warnings into the same result form. Every run must leave the vault
 * file exactly as it was. The last test checks the advice given to a user outside the vault's
 * group.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/EventLog.h"
#include "server/certificates/CertTestSupport.h"
#include "server/certificates/CertificateVault.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TVaultMachine;
using testing::WriteFile;

// Must match the --reuid and --regid values given to setpriv below.
constexpr uid_t kNobody = 65534;

enum class TNonAdminFixture { None, Expiring14Days, OtherPassword, Garbage, Valid };
enum class TRunAs { Seam, Setpriv };

struct TNonAdminCase {
  const char* name;
  TNonAdminFixture fixture;
  const char* action;    // "load" or "install"
  std::string expected;  // "OK <common name prefix>" or the error text (`%s`: the vault path)
  bool warns = false;
};

struct TNonAdminParam {
  TNonAdminCase row;
  TRunAs runAs;
};

void PrintTo(const TNonAdminParam& p, std::ostream* out) { *out << p.row.name; }

// Runs the probe's load or install as the user nobody, without supplementary groups: its result line, and
// the warnings it wrote appended to `warnings`.
std::string RunProbeAsNobody(TVaultMachine& machine, const std::string& action, std::vector<std::string>& warnings) {
  // The machine's root is readable by everyone; the user's home belongs to the user.
  std::filesystem::permissions(machine.Root(), std::filesystem::perms(0755));
  // Hands the sandbox home to nobody so the probe can write its user data and event log. The
  // recursive iterator skips its starting folder, so "home" itself is changed separately.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.Root() / "home"))
    ::chown(entry.path().c_str(), kNobody, kNobody);
  ::chown((machine.Root() / "home").c_str(), kNobody, kNobody);
  const auto events = machine.Home() / "events.jsonl";
  // --clear-groups drops all supplementary groups, so only the file permissions decide what nobody
  // can read.
  const TProcessResult run = RunProcess(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + machine.Home().string(),
       "PROBE_MACHINE=" + (machine.Root() / "var/lib/ulmex/kestrane").string(),
       "PROBE_USERDATA=" + machine.UserData().string(), "PROBE_ROOT=" + machine.Root().string(),
       "PROBE_EVENTS=" + events.string(), "PROBE_ACTION=" + action, VAULT_PROBE});
  // The probe exits 0 even when the load fails; the outcome is carried in the text of its output
  // line.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Warnings come from the event log the probe wrote, not from its output.
  for (const auto& entry : TEventLog::ReadEntries(events))
    if (entry.type == TEventType::Warning) warnings.push_back(entry.message);
  std::string line = run.output;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

class VaultForNonAdmin : public ::testing::TestWithParam<TNonAdminParam> {
 protected:
  // Result line of the load: "OK <cn>" or "ERROR <message>"; warnings collected in `warnings`.
  std::string Run(const std::string& action, std::vector<std::string>& warnings) {
    // The Seam run calls the library directly with options for a non-admin user; any thrown error
    // becomes "ERROR " followed by what().
    if (GetParam().runAs == TRunAs::Seam) {
      const TVaultOptions options = machine_.Options(false);
      std::string result;
      try {
        if (action == "install") {
          InstallCertificates(options);
          result = "OK installed";
        } else {
          result = "OK " + testing::CommonName(LoadVault(options)->First().Cert());
        }
      } catch (const std::exception& error) {
        result = std::string("ERROR ") + error.what();
      }
      // Options(false) sends warnings to machine_.warnings, which are copied out here.
      warnings = machine_.warnings;
      return result;
    }
    return RunProbeAsNobody(machine_, action, warnings);
  }

  TVaultMachine machine_;
};

TEST_P(VaultForNonAdmin, UsesButNeverReplacesTheSharedVault) {
  const TNonAdminCase& c = GetParam().row;
  const auto path = machine_.DefaultVault();
  // Simulates an earlier installation: the vault folder and its password file, made readable by
  // everyone so that nobody can read the password.
  machine_.Install();
  std::filesystem::permissions(machine_.PasswordFile(), std::filesystem::perms(0644));
  std::string fixturePem;
  switch (c.fixture) {
    case TNonAdminFixture::None: break;
    case TNonAdminFixture::Expiring14Days: fixturePem = machine_.MakeVault(path, 14); break;
    case TNonAdminFixture::Valid: fixturePem = machine_.MakeVault(path, 100); break;
    case TNonAdminFixture::OtherPassword:
      WriteFile(machine_.Root() / "other.secret", "another password\n");
      // This vault is encrypted with a password other than the one in the installation's file.
      fixturePem = machine_.MakeVault(path, 100, machine_.Root() / "other.secret");
      break;
    case TNonAdminFixture::Garbage: WriteFile(path, "not a vault"); break;
  }
  // Every fixture vault is made world-readable, so any failure comes from its content, not from
  // its permissions.
  if (c.fixture != TNonAdminFixture::None) std::filesystem::permissions(path, std::filesystem::perms(0644));
  // Snapshot for the check that the run changed nothing; when there is no vault, empty text stands
  // for the missing file.
  const std::string before = c.fixture == TNonAdminFixture::None ? "" : ReadFile(path);

  std::vector<std::string> warnings;
  const std::string result = Run(c.action, warnings);
  // The sandboxed machine has a Firefox that nothing made trust the authority: that notice is right
  // here and is tested with the Firefox profiles; these cases are about the vault's own warnings.
  std::erase_if(warnings, [](const std::string& text) { return text.rfind("Firefox does not trust", 0) == 0; });

  std::string expected = c.expected;
  // Replaces the first %s with the full path of the default vault.
  if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path.string());
  // OK results are compared only by their start, since the common name goes on past "fixture";
  // errors must match in full.
  if (expected.rfind("OK ", 0) == 0) {
    EXPECT_EQ(result.rfind(expected, 0), 0u) << result;
  } else {
    EXPECT_EQ(result, "ERROR " + expected);
  }
  // A vault that was missing must also still be missing.
  EXPECT_EQ(std::filesystem::exists(path) ? ReadFile(path) : "", before) << "the shared vault must stay as it was";
  EXPECT_EQ(!warnings.empty(), c.warns);
  if (c.warns && !warnings.empty()) {
    EXPECT_NE(warnings.front().find("expires on"), std::string::npos) << warnings.front();
  }
  // Loading a valid vault writes the authority's PEM into the ca folder of the user data.
  if (c.fixture == TNonAdminFixture::Valid && std::string(c.action) == "load") {
    EXPECT_EQ(ReadFile(machine_.UserData() / "ca/kestrane_ca.cer"), fixturePem);
  }
}

const TNonAdminCase kRows[] = {
    {"MissingVault", TNonAdminFixture::None, "load", kVaultNonAdmin},
    {"InstallStep", TNonAdminFixture::Valid, "install", kInstallNonAdmin},
    {"ExpiringIsKeptWithAWarning", TNonAdminFixture::Expiring14Days, "load", "OK fixture", true},
    {"UnparsableGetsTheAdminText", TNonAdminFixture::Garbage, "load", kVaultNonAdmin},
    {"OtherPasswordIsNotValid", TNonAdminFixture::OtherPassword, "load", kVaultInvalid},
    {"ValidIsUsed", TNonAdminFixture::Valid, "load", "OK fixture"},
};

// Six rows, each run both ways, give twelve cases.
std::vector<TNonAdminParam> AllRuns() {
  std::vector<TNonAdminParam> runs;
  for (TRunAs runAs : {TRunAs::Seam, TRunAs::Setpriv})
    for (const auto& row : kRows) runs.push_back({row, runAs});
  return runs;
}

// Test names end in _Seam or _Setpriv, so both runs of a row show side by side.
INSTANTIATE_TEST_SUITE_P(Cases, VaultForNonAdmin, ::testing::ValuesIn(AllRuns()), [](const auto& p) {
  return std::string(p.param.row.name) + (p.param.runAs == TRunAs::Seam ? "_Seam" : "_Setpriv");
});

// The administrator's install made the vault for the group; a user outside it is told what to run, and a
// user the group lists (added after this login began) that a new login is what is missing.
TEST(VaultOutsideTheGroup, SaysWhichUserNeedsWhichGroupAndThatAMembershipNeedsANewLogin) {
  struct TRow {
    const char* name;
    bool listed;
    std::string advice;
  };
  const TRow rows[] = {
      {"NotAMember", false,
       "As root, run: usermod -a -G kestrane nobody; then log out and in again as nobody (a new group membership "
       "takes effect only at the next login) and start the agent again."},
      {"MemberSinceThisLogin", true,
       "nobody is a member, but this login began before that, and a new group membership takes effect only at the "
       "next login: log out and in again, then start the agent again."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TVaultMachine machine;
    // CreateVault, run as administrator, sets up the group and a vault that only the group's
    // members can read.
    CreateVault(machine.Options(true));
    // Appends ",nobody" to the group's line in the sandboxed etc/group. The probe still runs
    // without supplementary groups, as a login that began before the membership was added would.
    if (row.listed) {
      const std::string group = ReadFile(machine.Root() / "etc/group");
      const auto line = group.find("kestrane:");
      ASSERT_NE(line, std::string::npos) << group;
      WriteFile(machine.Root() / "etc/group", group.substr(0, group.find('\n', line)) + ",nobody" +
                                                  group.substr(group.find('\n', line)));
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(RunProbeAsNobody(machine, "load", warnings),
              "ERROR The certificate vault " + machine.DefaultVault().string() +
                  " cannot be read by the user nobody: only the members of the group kestrane may read it. " +
                  row.advice);
  }
}

}  // namespace
}  // namespace kestrane
