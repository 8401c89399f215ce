/*
 * Tests importing an authority into the user's shared NSS database, and choosing which database
 * folder is in use. Certificates come from MakeOpensslCA, and the results are read back through
 * certutil. ListedTrust gives the trust field of each entry with kStoreNickname. StoredPem exports
 * that entry as PEM. Body drops line breaks so that PEM text from different writers compares
 * equal.
 */
#include "platform/trust/NssTrustStore.h"

#include <gtest/gtest.h>

#include "platform/system/ChildProcess.h"
#include "platform/trust/TrustFixtures.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;

const std::string kStoreNickname = "Ulmex Kestrane CA";

// "nickname   trust" lines of `certutil -L` for our nickname.
std::vector<std::string> ListedTrust(const std::filesystem::path& db) {
  const std::string listing = RunProcessChecked({"certutil", "-L", "-d", "sql:" + db.string()});
  std::vector<std::string> trusts;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    // Only lines starting with the nickname and a space count, so each entry with that nickname
    // gives one trust string and other certificates are ignored.
    if (line.rfind(kStoreNickname + " ", 0) == 0) {
      const auto last = line.find_last_not_of(" \t\r");
      const auto first = line.find_last_of(' ', last);
      trusts.push_back(line.substr(first + 1, last - first));
    }
    start = end + 1;
  }
  return trusts;
}

std::string Body(const std::string& pem) {
  std::string body;
  for (char c : pem)
    if (c != '\r' && c != '\n') body += c;
  return body;
}

std::string StoredPem(const std::filesystem::path& db) {
  return RunProcessChecked({"certutil", "-L", "-d", "sql:" + db.string(), "-n", kStoreNickname, "-a"});
}

class NssImport : public ::testing::Test {
 protected:
  TTempDir home_;
  TTempDir fixtures_;
};

TEST_F(NssImport, CreatesTheDatabaseTrustsTheAuthorityAndRenewalReplacesIt) {
  const std::string first = ReadFile(testing::MakeOpensslCA(fixtures_.path(), "first").cert);
  const std::string second = ReadFile(testing::MakeOpensslCA(fixtures_.path(), "second").cert);
  const auto db = home_ / ".pki/nssdb";

  ImportCAIntoNssDatabase(home_.path(), first, kStoreNickname);
  EXPECT_EQ(ListedTrust(db), std::vector<std::string>{"C,,"});
  EXPECT_EQ(Body(StoredPem(db)), Body(first));
  // The database folder is created readable and writable by its owner alone.
  EXPECT_EQ(testing::ModeOf(db), 0700u);

  ImportCAIntoNssDatabase(home_.path(), second, kStoreNickname);
  EXPECT_EQ(ListedTrust(db), std::vector<std::string>{"C,,"});
  // A second authority under the same nickname replaces the first, leaving one entry whose body is
  // the new certificate.
  EXPECT_EQ(Body(StoredPem(db)), Body(second));

  // Every load imports again: the same authority stays one entry, and lost trust comes back.
  RunProcessChecked({"certutil", "-M", "-d", "sql:" + db.string(), "-n", kStoreNickname, "-t", ",,"});
  ImportCAIntoNssDatabase(home_.path(), second, kStoreNickname);
  EXPECT_EQ(ListedTrust(db), std::vector<std::string>{"C,,"});
}

TEST_F(NssImport, UsesTheDatabaseThatIsInUse) {
  struct TCase {
    bool legacy;
    bool xdg;
    const char* expected;
  };
  // The legacy .pki/nssdb is used whenever it holds a database. .local/share/pki/nssdb is used
  // only when it alone exists. With neither, the legacy path is returned.
  for (const TCase c : {TCase{false, false, ".pki/nssdb"}, TCase{false, true, ".local/share/pki/nssdb"},
                        TCase{true, true, ".pki/nssdb"}, TCase{true, false, ".pki/nssdb"}}) {
    TTempDir home;
    for (const auto& [wanted, folder] : {std::pair{c.legacy, ".pki/nssdb"}, std::pair{c.xdg, ".local/share/pki/nssdb"}}) {
      if (!wanted) continue;
      std::filesystem::create_directories(home / folder);
      RunProcessChecked({"certutil", "-N", "-d", "sql:" + (home / folder).string(), "--empty-password"});
    }
    EXPECT_EQ(NssDatabaseFolder(home.path()), home / c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace kestrane
