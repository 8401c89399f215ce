/*
 * Tests how the per-user, per-machine and private temporary data folders are chosen from
 * environment variables. It also tests how CreatePrivateFolder sets a folder to 0700 and refuses
 * links, and how ReadTextFileLines splits lines and creates a missing list file. Each folder path
 * returned ends in a separator.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CoreTestSupport.h"
#include "core/DataFolders.h"
#include "core/TextFiles.h"

namespace kestrane {
namespace {

using std::nullopt;
using Env = std::optional<std::string>;

// One environment setup for the user folder; nullopt unsets the variable.
struct BaseCase {
  const char* name;
  Env preferred;  // LOCALAPPDATA or PROGRAMDATA
  Env xdg;
  Env home;
  const char* expected;  // "" = must fail
};

// The order is LOCALAPPDATA, then XDG_DATA_HOME, then HOME/.local/share, each with ulmex/kestrane/
// appended. Empty or relative values are skipped. When nothing usable is left, it throws
// EDataFolder instead of building a path from the filesystem root.
TEST(GetUserDataFolder, FollowsTheEnvironmentAndNeverFallsToTheRoot) {
  const BaseCase cases[] = {
      {"local app data wins", "/la", "/xdg", "/home/u", "/la/ulmex/kestrane/"},
      {"then XDG", nullopt, "/xdg", "/home/u", "/xdg/ulmex/kestrane/"},
      {"then HOME", nullopt, nullopt, "/home/u", "/home/u/.local/share/ulmex/kestrane/"},
      {"empty values are unset", "", "", "/home/u", "/home/u/.local/share/ulmex/kestrane/"},
      {"relative values are ignored", "rel", "also/rel", "/home/u", "/home/u/.local/share/ulmex/kestrane/"},
      {"nothing usable", nullopt, nullopt, nullopt, ""},
      {"relative home", nullopt, nullopt, "home", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv local("LOCALAPPDATA", c.preferred);
    test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    test::ScopedEnv home("HOME", c.home);
    if (std::string_view(c.expected).empty()) {
      EXPECT_THROW(GetUserDataFolder(), EDataFolder);
    } else {
      EXPECT_EQ(GetUserDataFolder(), c.expected);
    }
  }
}

// PROGRAMDATA is used when it is set, otherwise /var/lib; GetAppDataSubFolder is the part both of
// them append.
TEST(GetMachineDataFolder, IsProgramDataElseVarLib) {
  {
    test::ScopedEnv programData("PROGRAMDATA", "/srv/pd");
    EXPECT_EQ(GetMachineDataFolder(), "/srv/pd/ulmex/kestrane/");
  }
  test::ScopedEnv programData("PROGRAMDATA", nullopt);
  EXPECT_EQ(GetMachineDataFolder(), "/var/lib/ulmex/kestrane/");
  EXPECT_EQ(GetAppDataSubFolder(), "ulmex/kestrane/");
}

// lstat reports the mode of a link itself rather than that of its target.
mode_t LinkModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(GetPrivateTempFolder, IsCreatedPrivateUnderTheCacheFolder) {
  test::TempFolder temp;
  {
    test::ScopedEnv cache("XDG_CACHE_HOME", temp.path().string());
    const auto folder = GetPrivateTempFolder();
    EXPECT_EQ(folder, temp.path() / "ulmex/kestrane/tmp/");
    // XDG_CACHE_HOME, or HOME/.cache when it is unset, gets ulmex/kestrane/tmp/ appended, and the
    // folder is created with mode 0700.
    EXPECT_EQ(LinkModeOf(temp.path() / "ulmex/kestrane/tmp"), 0700u);
  }
  test::ScopedEnv cache("XDG_CACHE_HOME", nullopt);
  test::ScopedEnv home("HOME", temp.path().string());
  EXPECT_EQ(GetPrivateTempFolder(), temp.path() / ".cache/ulmex/kestrane/tmp/");
}

TEST(CreatePrivateFolder, TightensAnOpenFolderAndRefusesALink) {
  test::TempFolder temp;
  const auto open = temp.path() / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  // An existing folder open to everyone is tightened to 0700; the empty last part gives a path
  // ending in a separator.
  CreatePrivateFolder(open / "");
  EXPECT_EQ(LinkModeOf(open), 0700u);

  std::filesystem::create_directory_symlink(open, temp.path() / "link");
  // A symbolic link is refused even though its target is a folder.
  EXPECT_THROW(CreatePrivateFolder(temp.path() / "link"), EDataFolder);

  test::WriteFileBytes(temp.path() / "file", "x");
  // Creating a folder below a regular file fails with a filesystem error.
  EXPECT_THROW(CreatePrivateFolder(temp.path() / "file" / "sub"), std::filesystem::filesystem_error);
}

TEST(ReadTextFileLines, AcceptsEveryLineBreak) {
  test::TempFolder temp;
  // CRLF, LF and a bare CR each end a line. A final break adds no empty line, so "\n" gives one
  // empty line and an empty file gives none.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"", {}},
  };
  for (const auto& [bytes, lines] : cases) {
    test::WriteFileBytes(temp.path() / "list", bytes);
    EXPECT_EQ(ReadTextFileLines(temp.path() / "list"), lines) << testing::PrintToString(std::string(bytes));
  }
}

TEST(ReadTextFileLines, CreatesAMissingFileEmpty) {
  test::TempFolder temp;
  const auto path = temp.path() / "allow_list";
  // A missing file is created empty with mode 0600; a missing parent folder is not created, and
  // the call throws.
  EXPECT_TRUE(ReadTextFileLines(path).empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(LinkModeOf(path), 0600u);
  EXPECT_THROW(ReadTextFileLines(temp.path() / "missing" / "list"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace kestrane
