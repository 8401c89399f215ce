/*
 * Checks the site lists kept as the files allow_list and block_list in a folder: how a value's
 * candidate keys are looked up in them, how the earlier files white_list and black_list are taken
 * over, and how entries are added. Each lookup row writes the raw bytes of both files into a fresh
 * temp folder and then asks for the status, so line ends, a byte-order mark and spaces are tested
 * exactly. The tests for adding entries cover rewriting the line ends, refusing text that holds a
 * line break or NUL, and reporting write failures as ESiteListError while leaving the file as it
 * was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "server/sites/ListFile.h"
#include "server/sites/SiteLists.h"

namespace kestrane {
namespace {

using test::ReadListFile;
using test::TempDir;

// The bytes are written to the two files unchanged, and the status is what GetSiteStatus must
// return for the value.
struct StatusCase {
  const char* allowBytes;
  const char* blockBytes;
  const char* value;
  TSiteStatus status;
};

// Line ends shown as escapes keep the generated test names on one line.
std::string Shown(std::string_view bytes) {
  // Each CR or LF becomes two visible characters, e.g. "a\r\n" is shown as a\r\n written out with
  // backslashes; other bytes are copied as they are.
  std::string out;
  for (char c : bytes) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out;
}

// Names the row in the gtest output by its value and both files' contents with line ends made
// visible.
void PrintTo(const StatusCase& row, std::ostream* out) {
  *out << "value " << row.value << " allow [" << Shown(row.allowBytes) << "] block [" << Shown(row.blockBytes)
       << "]";
}

// Each parameter gets its own fixture and so its own TempDir, so no row sees another row's files.
class SiteStatusTest : public ::testing::TestWithParam<StatusCase> {
 protected:
  TempDir folder_;
};

// Both files are always written, an empty string giving an empty file, so every row tests lookup
// against two existing lists.
TEST_P(SiteStatusTest, FirstCandidateFoundDecides) {
  folder_.Write("allow_list", GetParam().allowBytes);
  folder_.Write("block_list", GetParam().blockBytes);
  EXPECT_EQ(GetSiteStatus(folder_.path(), GetParam().value), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SiteStatusTest,
    ::testing::Values(
        // Wildcard domains cover the hosts below the domain, not the domain itself or look-alikes.
        StatusCase{"*example.com\r\n", "", "https://shop.example.com", siteAllowed},
        StatusCase{"*example.com\r\n", "", "https://a.b.example.com", siteAllowed},
        StatusCase{"*example.com\r\n", "", "https://example.com", siteUnknown},
        StatusCase{"*example.com\r\n", "", "https://badexample.com", siteUnknown},
        StatusCase{"*example.com\r\n", "", "https://shop.example.com:8443", siteUnknown},
        StatusCase{"*example.com:*\r\n", "", "https://shop.example.com:8443", siteAllowed},
        StatusCase{"example.com:*\r\n", "", "https://example.com:8443", siteAllowed},
        StatusCase{"example.com:*\r\n", "", "https://example.com", siteAllowed},
        StatusCase{"example.com:8443\r\n", "", "https://example.com", siteUnknown},
        // Both lists: the allow list wins for one candidate, an earlier candidate wins over a later one.
        StatusCase{"shop.example.com\r\n", "shop.example.com\r\n", "https://shop.example.com", siteAllowed},
        StatusCase{"*example.com\r\n", "shop.example.com\r\n", "https://shop.example.com", siteBlocked},
        StatusCase{"", "*com:*\r\n", "https://shop.example.com:1", siteBlocked},
        // Case does not matter; nothing is trimmed.
        StatusCase{"SHOP.Example.COM\r\n", "", "https://shop.example.com", siteAllowed},
        StatusCase{"shop.example.com \r\n", "", "https://shop.example.com", siteUnknown},
        // Lines may end with LF or CR alone, the last may have no end, a byte-order mark is not part of it.
        StatusCase{"a.test\nshop.example.com\n", "", "https://shop.example.com", siteAllowed},
        StatusCase{"a.test\rshop.example.com", "", "https://shop.example.com", siteAllowed},
        StatusCase{"\xEF\xBB\xBFshop.example.com\r\n", "", "https://shop.example.com", siteAllowed},
        // Device values.
        StatusCase{"UVC Camera (046d:0825)\r\n", "", "UVC Camera (046d:0825)", siteAllowed},
        StatusCase{"00:1a:7d:da:71:13\r\n", "", "00:1A:7D:DA:71:13", siteAllowed},
        StatusCase{"", "00:1A:7D:DA:71:13\r\n", "00:1a:7d:da:71:13", siteBlocked},
        StatusCase{"127.0.0.1:9100\r\n", "", "127.0.0.1:9100", siteAllowed},
        StatusCase{"127.0.0.1:9100\r\n", "", "127.0.0.1:9101", siteUnknown},
        StatusCase{"[::1]:*\r\n", "", "https://[::1]:8443", siteAllowed},
        // The opaque origin and an empty value are never decided by the lists, not even by a blank line.
        StatusCase{"null\r\n", "", "null", siteUnknown},
        StatusCase{"\r\nx\r\n", "", "", siteUnknown}));

// A folder named allow_list cannot be read as a file; the result is siteUnknown even though
// block_list names the site, so a failed read does not leave the other list to decide.
TEST(SiteStatusFailureTest, UnreadableListCountsAsInNeither) {
  TempDir folder;
  std::filesystem::create_directory(folder.path() / "allow_list");
  folder.Write("block_list", "shop.example.com\r\n");
  EXPECT_EQ(GetSiteStatus(folder.path(), "https://shop.example.com"), siteUnknown);
}

// nullptr means the file is not created; the expected contents are read back through ReadListFile,
// where "" means an empty file exists and "<missing>" means no file.
struct MigrationCase {
  const char* name;
  const char* oldAllow;  // nullptr: no such file
  const char* allow;
  const char* oldBlock;
  const char* block;
  const char* allowAfter;
  const char* blockAfter;
};

// The bytes are copied unchanged ("b.test\n" keeps its LF). An existing current file, even an
// empty one, is not replaced. With no files at all, both current lists are created empty, and the
// earlier files are always left in place.
TEST(MigrateSiteListsTest, TakesTheEarlierFilesOverOnce) {
  const MigrationCase cases[] = {
      {"both earlier files", "a.test\r\n", nullptr, "b.test\n", nullptr, "a.test\r\n", "b.test\n"},
      {"current files win", "a.test\r\n", "c.test\r\n", "b.test\r\n", "", "c.test\r\n", ""},
      {"nothing at all", nullptr, nullptr, nullptr, nullptr, "", ""},
  };
  // Each row gets a fresh folder, so one case's migration cannot feed the next.
  for (const auto& row : cases) {
    TempDir folder;
    if (row.oldAllow) folder.Write("white_list", row.oldAllow);
    if (row.allow) folder.Write("allow_list", row.allow);
    if (row.oldBlock) folder.Write("black_list", row.oldBlock);
    if (row.block) folder.Write("block_list", row.block);

    MigrateSiteLists(folder.path());

    EXPECT_EQ(ReadListFile(folder.path(), "allow_list"), row.allowAfter) << row.name;
    EXPECT_EQ(ReadListFile(folder.path(), "block_list"), row.blockAfter) << row.name;
    EXPECT_EQ(ReadListFile(folder.path(), "white_list"), row.oldAllow ? row.oldAllow : "<missing>") << row.name;
    EXPECT_EQ(ReadListFile(folder.path(), "black_list"), row.oldBlock ? row.oldBlock : "<missing>") << row.name;
  }
}

// MigrateSiteLists is never called here, yet the first lookup already answers from the earlier
// files' entries.
TEST(MigrateSiteListsTest, FirstLookupUsesTheEarlierLists) {
  TempDir folder;
  folder.Write("white_list", "shop.example.com\r\n");
  folder.Write("black_list", "bad.example.com\r\n");
  EXPECT_EQ(GetSiteStatus(folder.path(), "https://shop.example.com"), siteAllowed);
  EXPECT_EQ(GetSiteStatus(folder.path(), "https://bad.example.com"), siteBlocked);
}

class AddSiteToListTest : public ::testing::Test {
 protected:
  TempDir folder_;
};

// The existing "a.test\nb.test" is rewritten as "a.test\r\nb.test\r\n" before the appends. The
// same entry added twice appears twice, its case is kept as given, and false sends it to
// block_list.
TEST_F(AddSiteToListTest, AppendsAsGivenAndRewritesWithCrLf) {
  folder_.Write("allow_list", "a.test\nb.test");
  AddSiteToList(folder_.path(), "Shop.Example.com:8443", true);
  AddSiteToList(folder_.path(), "Shop.Example.com:8443", true);
  AddSiteToList(folder_.path(), "UVC Camera (046d:0825)", false);
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"),
            "a.test\r\nb.test\r\nShop.Example.com:8443\r\nShop.Example.com:8443\r\n");
  EXPECT_EQ(ReadListFile(folder_.path(), "block_list"), "UVC Camera (046d:0825)\r\n");
}

// The new allow_list holds only the added entry, white_list's entry is not merged in, and
// block_list is not created because nothing was added to it.
TEST_F(AddSiteToListTest, CreatesAMissingListWithoutTakingTheEarlierOneOver) {
  folder_.Write("white_list", "old.test\r\n");
  AddSiteToList(folder_.path(), "new.test", true);
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), "new.test\r\n");
  EXPECT_EQ(ReadListFile(folder_.path(), "block_list"), "<missing>");
}

// Each value holds a CR, LF or NUL; the last is built with an explicit length of 16 so the NUL and
// the text after it stay in the string. After all four throws the file is still unchanged.
TEST_F(AddSiteToListTest, RefusesTextThatWouldBecomeOtherEntries) {
  folder_.Write("allow_list", "a.test\r\n");
  for (const std::string& site : {std::string("evil.test\r\n*com:*"), std::string("evil.test\n*"),
                                 std::string("evil.test\r*"), std::string("evil.test\0*com:*", 16)}) {
    EXPECT_THROW(AddSiteToList(folder_.path(), site, true), ESiteListError);
  }
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), "a.test\r\n");
}

TEST_F(AddSiteToListTest, UnwritableListPassesTheFailureOn) {
  folder_.Write("allow_list", "a.test\r\n");
  ::chmod((folder_.path() / "allow_list").c_str(), 0444);
  // A read-only list makes the add throw, and the file keeps its previous contents.
  EXPECT_THROW(AddSiteToList(folder_.path(), "b.test", true), ESiteListError);
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), "a.test\r\n");

  // A regular file given as the folder makes the list path unusable, so the add must throw rather
  // than fail silently.
  folder_.Write("not_a_folder", "");
  EXPECT_THROW(AddSiteToList(folder_.path() / "not_a_folder", "b.test", false), ESiteListError);
}

}  // namespace
}  // namespace kestrane
