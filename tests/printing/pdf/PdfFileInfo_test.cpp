/*
 * Checks how a PDF job entry is read from JSON keys into TJobFilePDFInfo: the defaults, its own
 * keys and the keys it shares with other file types, and the order in which out-of-range values
 * are refused. It also checks that JobFilePath refuses names that leave the job folder. Last, it
 * checks that the factory builds PDF info for file type 5 and picture info for types 0 and 1.
 */
#include <gtest/gtest.h>

#include "core/SafeJoin.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/render_support/JobEntries.h"

namespace kestrane {
namespace {

class PdfEntries : public ::testing::Test {
 protected:
  std::unique_ptr<TJobFilePDFInfo> Read(const std::string& keys) { return test::ReadEntry<TJobFilePDFInfo>(5, keys); }
  // Pairs file type 5 with CreatePdfFileInfo, the type that Read passes to ReadEntry along with
  // the extra keys.
  TJobFileTypeRegistration registration{5, CreatePdfFileInfo};
};

TEST_F(PdfEntries, TakeTheDefaultsForMissingKeysAndKeysOfAnotherKind) {
  // The empty string adds no keys. The second gives each key a value of the wrong JSON kind: a
  // string for a flag, a number for a flag, and strings for numbers. So every field must keep its
  // default, including auto_center_v and auto_center_h, which default to true.
  for (const char* keys : {"", R"(, "grayscale": "yes", "auto_center_v": 0, "rotation": "1", "scale": "2")"}) {
    const auto info = Read(keys);
    ASSERT_TRUE(info) << keys;
    EXPECT_FALSE(info->grayscale);
    EXPECT_FALSE(info->annotations);
    EXPECT_FALSE(info->auto_rotate);
    EXPECT_FALSE(info->auto_center);
    EXPECT_TRUE(info->auto_center_v);
    EXPECT_TRUE(info->auto_center_h);
    EXPECT_EQ(info->rotation, 0);
    EXPECT_EQ(info->sizing, 0);
    EXPECT_EQ(info->scale, 100);
    EXPECT_TRUE(info->SupportsPassword());
  }
}

TEST_F(PdfEntries, ReadTheirOwnAndTheSharedKeys) {
  const auto info = Read(R"(, "grayscale": true, "annotations": true, "auto_rotate": true, "auto_center": true,
      "auto_center_v": false, "auto_center_h": false, "rotation": 3, "sizing": 1, "scale": 250,
      "manual_duplex": true, "reverse": true, "range": "1-2", "password": "sealed")");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->grayscale && info->annotations && info->auto_rotate && info->auto_center);
  EXPECT_FALSE(info->auto_center_v || info->auto_center_h);
  EXPECT_EQ(info->rotation, 3);
  EXPECT_EQ(info->sizing, 1);
  EXPECT_EQ(info->scale, 250);
  EXPECT_TRUE(info->manual_duplex && info->reverse);
  EXPECT_EQ(info->range, "1-2");
  EXPECT_EQ(info->password, "sealed");
}

TEST_F(PdfEntries, RefuseValuesOutOfRangeInTheOrderRotationSizingScale) {
  // The last two entries carry several bad values at once, so the message shows which check runs
  // first: rotation, then sizing, then scale. 4294967296 is one past the largest 32-bit unsigned
  // value.
  test::ExpectRefused<TJobFilePDFInfo>(5, {
      {R"(, "rotation": 4)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "rotation": -1)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "sizing": 2)", "FileInfo invalid. Sizing out of range"},
      {R"(, "scale": 0)", "FileInfo invalid. Scale out of range"},
      {R"(, "scale": 4294967296)", "FileInfo invalid. Scale out of range"},
      // A fractional scale is no percentage the page could have meant; it is not taken as 100.
      {R"(, "scale": 2.5)", "FileInfo invalid. Scale out of range"},
      {R"(, "scale": 0, "sizing": 2, "rotation": 4)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "scale": 0, "sizing": 2)", "FileInfo invalid. Sizing out of range"},
  });
}

// A null expectation means JobFilePath must throw EUnsafePath. Absolute names and any ".." that
// climbs above the folder are refused. "a..b.pdf" is only a name with two dots, so it is kept.
TEST(JobFilePaths, StayInsideTheJobFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.pdf", "/spool/job/a.pdf"},      {"/a.pdf", nullptr},
      {"sub/a.pdf", "/spool/job/sub/a.pdf"}, {"a..b.pdf", "/spool/job/a..b.pdf"},
      {"../a.pdf", nullptr},               {"sub/../../a.pdf", nullptr},
      {"/../etc/passwd", nullptr},
  };
  for (const auto& [name, expected] : cases) {
    TJobFilePDFInfo info;
    info.folder = "/spool/job/";
    info.file_name = name;
    try {
      // If a refused name returns a path instead of throwing, it is compared with "(refused)" and
      // the failure shows the path that came back.
      EXPECT_EQ(JobFilePath(info), expected ? expected : "(refused)") << name;
    } catch (const EUnsafePath&) {
      EXPECT_EQ(expected, nullptr) << name;
    }
  }
}

// Types 0 and 1 both give picture info whatever the name's extension, even "a.bin" or "photo.JPG".
// The final two calls register empty creators so that later tests do not inherit these types.
TEST(RendererRegistration, PdfIsFileTypeFiveAndPicturesTypeZeroAndTheNameRoad) {
  RegisterPdfFileType();
  RegisterImageFileType();
  TJobFileInfoFactory factory;
  const auto entry = [](int type, const char* name) {
    return Json{{"file_name", name}, {"copies", 1}, {"file_type", type}};
  };
  EXPECT_NE(dynamic_cast<TJobFilePDFInfo*>(factory.CreateFileInfo(entry(5, "a.pdf")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TJobFileImageInfo*>(factory.CreateFileInfo(entry(0, "a.bin")).get()), nullptr);
  EXPECT_NE(dynamic_cast<TJobFileImageInfo*>(factory.CreateFileInfo(entry(1, "photo.JPG")).get()), nullptr);
  EXPECT_FALSE(factory.CreateFileInfo(entry(0, "a.png"))->SupportsPassword());
  RegisterJobFileType(5, {});
  RegisterJobFileType(0, {});
}

}  // namespace
}  // namespace kestrane
