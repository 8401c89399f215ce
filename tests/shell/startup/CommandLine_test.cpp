/*
 * Tests the start-up helpers one by one, without starting the agent. ParseCommandLine turns an
 * argument list into switch flags and known settings, and ReplaceIdentityPlaceholders rewrites
 * identity globals that still hold their placeholders. RemoveLeftoverJobFolders deletes job
 * folders from a folder and returns how many it removed. SingleInstanceLockPath and
 * TSingleInstance::Acquire choose and take the lock that keeps one agent running per executable
 * name. The identity test changes shared globals, so it restores them before it returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/AppIdentity.h"
#include "core/Exceptions.h"
#include "shell/CommandLine.h"
#include "shell/SingleInstance.h"
#include "shell/StartUp.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

// One table row: the arguments after the program name, the expected flags in the order version,
// reinstall, debug, verbose, quiet, and the expected settings as ordered key/value pairs.
struct TLineCase {
  const char* name;
  std::vector<QString> arguments;
  bool version, reinstall, debug, verbose, quiet;
  std::vector<std::pair<std::string, std::string>> settings;
};

class CommandLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(CommandLine, ReadsTheSwitchesAndSettingsAndIgnoresTheRest) {
  const TLineCase& row = GetParam();
  // The program name comes first, as on a real command line, and the row's arguments follow it.
  QStringList arguments{"kestrane"};
  for (const QString& argument : row.arguments) arguments << argument;
  const TCommandLine line = ParseCommandLine(arguments);
  EXPECT_EQ(line.version, row.version);
  EXPECT_EQ(line.reinstallCertificates, row.reinstall);
  EXPECT_EQ(line.debug, row.debug);
  EXPECT_EQ(line.verbose, row.verbose);
  EXPECT_EQ(line.quiet, row.quiet);
  EXPECT_EQ(line.settings, row.settings);
}

// The short form -v means version, not verbose, so ShortForms expects verbose false. -cq sets both
// reinstall and quiet. Only keys with exactly known spelling are read, so --port=1 yields no
// setting.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        TLineCase{"Nothing", {}, false, false, false, false, false, {}},
        TLineCase{"ShortForms", {"-v", "-c", "-d", "-q"}, true, true, true, false, true, {}},
        TLineCase{"CompactedShortForms", {"-cq"}, false, true, false, false, true, {}},
        TLineCase{"LongForms",
                  {"--version", "--reinstall-certificates", "--debug", "--verbose", "--quiet"},
                  true, true, true, true, true, {}},
        TLineCase{"UnknownOptionsAreIgnored", {"--bogus", "-x", "stray", "--verbose"}, false, false, false, true,
                  false, {}},
        // Report order is the keys' order, not the command line's.
        TLineCase{"SettingsInKeyOrder",
                  {"--ProxyAutoDetect=true", "--Port=DELETE", "--ProxyHost=proxy.example", "--ProxyPass=s3cret"},
                  false, false, false, false, false,
                  {{"ProxyHost", "proxy.example"}, {"ProxyPass", "s3cret"}, {"Port", "DELETE"},
                   {"ProxyAutoDetect", "true"}}},
        TLineCase{"EmptyValueIsStillPresent", {"--ProxyUser="}, false, false, false, false, false, {{"ProxyUser", ""}}},
        TLineCase{"KeysAreCaseSensitive", {"--port=1"}, false, false, false, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityPlaceholders, AreReplacedOnlyWhenExactlyThePlaceholder) {
  // Copies the identity globals on entry and writes them back in its destructor, so later tests
  // see the old values even if this test returns early.
  struct TSaved {
    std::string product = ProductName, internal = InternalName, company = CompanyName, shortCompany = ShortCompanyName,
                country = CompanyCountry, website = Website;
    std::int32_t port = Port;
    ~TSaved() {
      ProductName = product, InternalName = internal, CompanyName = company, ShortCompanyName = shortCompany;
      CompanyCountry = country, Website = website, Port = port;
    }
  } saved;
  ProductName = ProductNamePlaceholder;
  InternalName = InternalNamePlaceholder;
  CompanyName = "{Company_Name}";  // not the placeholder: the comparison is case-sensitive
  ShortCompanyName = ShortCompanyNamePlaceholder;
  CompanyCountry = CompanyCountryPlaceholder;
  Website = WebsitePlaceholder;
  // A zero port counts as unset and takes the default. The second call below shows that a nonzero
  // port such as 28503 is kept.
  Port = 0;
  ReplaceIdentityPlaceholders();
  EXPECT_EQ(ProductName, "LMRQ DEBUG MODE");
  EXPECT_EQ(InternalName, "lmrqdebug");
  EXPECT_EQ(CompanyName, "{Company_Name}");
  EXPECT_EQ(ShortCompanyName, "SHORTCOMPANY");
  EXPECT_EQ(CompanyCountry, "AR");
  EXPECT_EQ(Website, DebugWebsite());
  EXPECT_EQ(Port, 26443);

  Port = 28503;
  ReplaceIdentityPlaceholders();
  EXPECT_EQ(Port, 28503);
}

TEST(LeftoverJobFolders, OnlyJobFoldersGo) {
  TempDir temp;
  const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
  struct TEntry {
    std::string name;
    bool folder;
    bool removed;
  };
  // Only "pfg" followed by exactly 32 uppercase hex digits, as a folder, is removed. Lowercase
  // digits, 31 or 33 digits, another prefix, or a plain file with a valid name all stay.
  const TEntry entries[] = {
      {"pfg" + hex, true, true},
      {"pfg" + std::string(32, 'F'), true, true},
      {"pfg" + hex.substr(0, 31), true, false},  // too short
      {"pfg" + hex + "0", true, false},            // too long
      {"pfg0123456789abcdef0123456789abcdef", true, false},
      {"raw" + hex, true, false},
      {"pfg" + std::string(31, 'A') + "B", false, false},  // a file, not a job folder
  };
  for (const TEntry& entry : entries) {
    if (entry.folder) {
      // Writing a file inside the name creates the folder, so each job folder has content to
      // delete.
      temp.Write(entry.name + "/raw" + hex, "job data");
    } else {
      temp.Write(entry.name, "file");
    }
  }
  // A link named like a job folder: the folder it points at must survive.
  TempDir elsewhere;
  elsewhere.Write("keep", "x");
  // This link has a valid job-folder name but is not a folder of its own. It is left out of the
  // expected count of 2, and its target's file must survive.
  std::filesystem::create_directory_symlink(elsewhere.path(), temp / ("pfg" + std::string(32, '1')));

  EXPECT_EQ(RemoveLeftoverJobFolders(temp.path()), 2);
  for (const TEntry& entry : entries) EXPECT_EQ(!std::filesystem::exists(temp / entry.name), entry.removed) << entry.name;
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep"));
  // A folder that does not exist yields 0 rather than an exception.
  EXPECT_EQ(RemoveLeftoverJobFolders(temp / "missing"), 0);
}

TEST(SingleInstanceLock, PathFollowsTheRuntimeFolderAndTheExecutableName) {
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(SingleInstanceLockPath("kestrane"), "/run/user/1234/kestrane.lock");
    EXPECT_EQ(SingleInstanceLockPath("other"), "/run/user/1234/other.lock");
  }
  // This path is expected when XDG_RUNTIME_DIR is unset, empty, or relative; for uid 1000 it is
  // /tmp/kestrane-1000.lock.
  const std::string fallback = "/tmp/kestrane-" + std::to_string(::getuid()) + ".lock";
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{"relative/run"}}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(SingleInstanceLockPath("kestrane"), fallback);
  }
}

TEST(SingleInstanceLock, IsExclusiveWhileHeldAndFreeAfterwards) {
  TempDir temp;
  const auto file = temp / "kestrane.lock";
  {
    // The lock lives until the end of this block. While it is held, a second Acquire returns
    // empty, and the lock file has mode 0600.
    auto first = TSingleInstance::Acquire(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(TSingleInstance::Acquire(file).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The block's end released the first lock, so the same path can be taken again.
  EXPECT_TRUE(TSingleInstance::Acquire(file).has_value());
}

TEST(SingleInstanceLock, RefusesALinkInItsPlace) {
  TempDir temp;
  temp.Write("target", "");
  std::filesystem::create_symlink(temp / "target", temp / "kestrane.lock");
  // A symbolic link at the lock path makes Acquire throw rather than return empty.
  EXPECT_THROW(TSingleInstance::Acquire(temp / "kestrane.lock"), kestrane::Exception);
}

}  // namespace
}  // namespace kestrane::test
