/*
 * Exercises how Firefox profile NSS databases under a home folder are found, and how an authority
 * is imported into each of them. The databases are real ones made by the certutil tool.
 * MakeProfile creates a database as a fresh profile has it, optionally with a password. Listed
 * reads back nickname and trust pairs from certutil's listing for exact comparison. The import
 * test runs twice to show a repeat changes nothing, then clears trust and checks that one more run
 * restores it.
 */
#include "platform/trust/FirefoxProfiles.h"

#include <gtest/gtest.h>

#include "platform/system/ChildProcess.h"
#include "platform/trust/TrustFixtures.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

const std::string kNickname = "Ulmex Kestrane CA";

// A profile database as Firefox makes it at its first start (no primary password unless given).
void MakeProfile(const std::filesystem::path& folder, const std::string& password = "") {
  std::filesystem::create_directories(folder);
  if (password.empty()) {
    // With --empty-password the database has no password, so later certutil calls on it need no
    // password file.
    RunProcessChecked({"certutil", "-N", "-d", "sql:" + folder.string(), "--empty-password"});
    return;
  }
  // certutil -f reads the new database password from this file, which stays in the profile folder.
  WriteFile(folder / "password.txt", password);
  RunProcessChecked({"certutil", "-N", "-d", "sql:" + folder.string(), "-f", (folder / "password.txt").string()});
}

// The certificates of the database as `certutil -L` lists them: "nickname|trust" per line.
std::vector<std::string> Listed(const std::filesystem::path& folder) {
  const std::string listing = RunProcessChecked({"certutil", "-L", "-d", "sql:" + folder.string()});
  std::vector<std::string> entries;
  std::size_t start = 0;
  int line = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string text = listing.substr(start, end - start);
    start = end + 1;
    // The first four lines of the listing hold no certificate entry.
    if (++line <= 4) continue;  // blank line, two heading lines, blank line
    const auto last = text.find_last_not_of(" \t\r");
    if (last == std::string::npos) continue;
    // The trust field is the last word, and nicknames may contain spaces. gap is the last space
    // before the trust text, and nameEnd drops the padding before it. For "agent      C,,", the
    // entry is "agent|C,,".
    const auto gap = text.find_last_of(' ', last);
    const auto nameEnd = text.find_last_not_of(' ', gap);
    entries.push_back(text.substr(0, nameEnd + 1) + "|" + text.substr(gap + 1, last - gap));
  }
  return entries;
}

TEST(FirefoxProfiles, FoundThroughProfilesIniAndTheFoldersBelowEachOnce) {
  TTempDir home;
  const auto firefox = home / ".mozilla/firefox";
  TTempDir elsewhere;
  MakeProfile(firefox / "abcd.default-release");             // named relative, and a folder below
  MakeProfile(elsewhere / "moved");                          // named absolute
  MakeProfile(firefox / "efgh.unlisted");                    // only a folder below
  std::filesystem::create_directories(firefox / "never.started");  // named, no database yet
  MakeProfile(home / ".mozilla/firefox-esr/ijkl.default-esr");
  const auto config = home / ".config/mozilla/firefox";
  MakeProfile(config / "mnop.default-esr");  // where newer releases keep them
  WriteFile(config / "profiles.ini", "[Profile0]\nName=default-esr\nIsRelative=1\nPath=mnop.default-esr\n");
  // CRLF line ends, sections out of numeric order, an Install section and a General section whose
  // Path entries name no profile, and never.started, which has a folder but no database yet.
  WriteFile(firefox / "profiles.ini",
            "[Install4F96D1932A9F858E]\r\nDefault=abcd.default-release\r\nLocked=1\r\n\r\n"
            "[Profile1]\r\nName=moved\r\nIsRelative=0\r\nPath=" + (elsewhere / "moved").string() + "\r\n\r\n"
            "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=abcd.default-release\r\nDefault=1\r\n\r\n"
            "[Profile2]\r\nName=new\r\nIsRelative=1\r\nPath=never.started\r\n\r\n"
            "[General]\r\nPath=general.is.no.profile\r\nStartWithLastProfile=1\r\nVersion=2\r\n");
  MakeProfile(firefox / "general.is.no.profile");  // still a folder below

  // Each database appears once even when it is both named in profiles.ini and found as a folder
  // below. abcd.default-release comes before moved although Profile1 is written first. The
  // firefox-esr and .config locations follow the firefox ones.
  EXPECT_EQ(FirefoxProfileDatabases(home.path()),
            (std::vector<std::filesystem::path>{firefox / "abcd.default-release", elsewhere / "moved",
                                                firefox / "efgh.unlisted", firefox / "general.is.no.profile",
                                                home / ".mozilla/firefox-esr/ijkl.default-esr",
                                                config / "mnop.default-esr"}));
  TTempDir empty;
  // A home with no Firefox folders gives an empty list, not an error.
  EXPECT_TRUE(FirefoxProfileDatabases(empty.path()).empty());
}

TEST(FirefoxProfiles, EveryProfileTrustsTheAuthorityOnceAndALockedOneDoesNotStopTheOthers) {
  TTempDir home;
  TTempDir fixtures;
  const auto ca = testing::MakeOpensslCA(fixtures.path(), "agent");
  const std::string pem = ReadFile(ca.cert);
  const auto fresh = home / ".mozilla/firefox/aaaa.fresh";
  const auto byHand = home / ".mozilla/firefox/bbbb.byhand";
  const auto locked = home / ".config/mozilla/firefox/cccc.locked";
  MakeProfile(fresh);
  MakeProfile(byHand);
  MakeProfile(locked, "primary");
  // The user imported the same authority by hand, under the name Firefox's dialog gives it.
  RunProcessChecked({"certutil", "-A", "-d", "sql:" + byHand.string(), "-n", "agent", "-t", "C,,", "-i", ca.cert.string()});

  // On both runs fresh holds the authority under kNickname. byHand keeps its single "agent" entry
  // for the same certificate. The password-protected profile is one failure whose text starts with
  // its path, and it does not stop the other two.
  for (int start = 0; start < 2; ++start) {
    const TFirefoxImport result = ImportCAIntoFirefoxProfiles(home.path(), pem, kNickname);
    EXPECT_EQ(result.trusted, 2);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].rfind(locked.string() + ": ", 0), 0u) << result.failures[0];
    EXPECT_EQ(Listed(fresh), std::vector<std::string>{kNickname + "|C,,"});
    EXPECT_EQ(Listed(byHand), std::vector<std::string>{"agent|C,,"});
  }
  // Trust taken away in Firefox's dialog comes back at the next start.
  RunProcessChecked({"certutil", "-M", "-d", "sql:" + fresh.string(), "-n", kNickname, "-t", ",,"});
  ImportCAIntoFirefoxProfiles(home.path(), pem, kNickname);
  EXPECT_EQ(Listed(fresh), std::vector<std::string>{kNickname + "|C,,"});
}

}  // namespace
}  // namespace kestrane
