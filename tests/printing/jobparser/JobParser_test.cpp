/*
 * Checks how the job parser reads one print-job body and how it refuses malformed ones. A body is
 * a four-byte little-endian size, an optional copies or tags header, the data, then printer JSON.
 * A table of bodies drives one parametrized test that either matches the parser's error text or
 * checks the single raw file it yields, its job folder and that folder's removal. Two further
 * tests contrast raw data read in place through a window on a message file with data written into
 * the job folder from memory. A last test pins which relative paths SafeJoin accepts under a base
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/SafeJoin.h"
#include "core/VexFileStream.h"
#include "printing/ClientPrintJobParser.h"
#include "printing/jobparser/JobBodies.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Body;
using test::StreamOf;

// Options shared by the raw-body tests: job folders go under the given temp path, and every
// printer JSON gets a scripted target with no step, so Print does nothing and no printer is used.
TClientPrintJobParserOptions TestOptions(const std::filesystem::path& temp) {
  TClientPrintJobParserOptions options;
  options.TempFolder = temp;
  options.MakeTarget = [](const Json&) { return std::make_unique<test::TScriptedTarget>(false, nullptr); };
  return options;
}

// One row of the body table. A row with an empty error must parse, and the remaining fields are
// then the expected copies, document name and file content.
struct TBodyCase {
  const char* name;
  std::string body;
  std::string error;  // empty: parses; a text ending in "*" is a prefix
  // Defaults match what a body with no header yields: one copy and no document name.
  std::int32_t copies = 1;
  std::string docName;
  std::string data;
};

// Lets gtest print a failing row by its name rather than by its raw bytes.
std::ostream& operator<<(std::ostream& out, const TBodyCase& row) { return out << row.name; }

const std::string kNoType = R"({"name": "x"})";
// One more level of brackets than kMaxJsonDepth allows, so any JSON that embeds it goes past the
// parser's depth limit.
const std::string kTooDeep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
// Compared whole, not as a prefix, so the depth error must reach the page unchanged; the printer
// JSON row expects it after the usual "JSON data is invalid: " prefix.
const std::string kTooDeepError = "[json.exception.parse_error.101] parse error: JSON nested deeper than 256 levels";

// Worked sizes: Body("", "hello", "") is 4 + 5 = 9 bytes, so taking 8 leaves the declared 5 bytes
// of data one short. With size 3 and header "PCC=3|" (6 bytes), the header overruns the data. "PK"
// is too short to be taken for a zip, so it stays raw. The row with "PCC=|" and size 999 shows
// that the copies check comes before the size check.
std::vector<TBodyCase> BodyCases() {
  // The list is built in a function so every string in it, including kTooDeep, exists before the
  // test suite is instantiated.
  return {
      {"plain_raw_data", Body("", "hello"), "", 1, "", "hello"},
      {"copies_header", Body("PCC=3|", "hello"), "", 3, "", "hello"},
      {"copies_header_of_four_digits", Body("PCC=1234|", "hello"), "", 1234, "", "hello"},
      {"any_non_digit_ends_the_copies_header", Body("PCC=12x", "hello"), "", 12, "", "hello"},
      {"copies_zero", Body("PCC=0|", "hello"), "", 0, "", "hello"},
      {"tags_header", Body(R"(PCTAGS={"copies": 2, "doc_name": "Invoice"}|)", "hello"), "", 2, "Invoice", "hello"},
      {"empty_tags_header", Body("PCTAGS=|", "hello"), "", 1, "", "hello"},
      {"tags_of_other_kinds_take_defaults", Body(R"(PCTAGS={"copies": "2", "doc_name": 5}|)", "x"), "", 1, "", "x"},
      {"data_shorter_than_a_zip_signature", Body("", "PK"), "", 1, "", "PK"},
      {"no_data_at_all", Body("PCC=2|", ""), "", 2, "", ""},
      {"copies_header_without_digits_fails_before_the_size_is_checked", Body("PCC=|", "hello", "{}", 999),
       "\"\" is an invalid integer"},
      {"copies_beyond_32_bits", Body("PCC=2147483648|", "x"), "\"2147483648\" is an invalid integer"},
      {"copies_header_without_terminator", test::Le32(6) + "PCC=123456", "Invalid ClientPrintJob: The header is not terminated"},
      {"tags_header_without_terminator", test::Le32(20) + R"(PCTAGS={"copies": 2})",
       "Invalid ClientPrintJob: The header is not terminated"},
      {"tags_that_are_no_json", Body("PCTAGS={copies|", "x"), "[json.exception.parse_error*"},
      {"tags_that_are_no_object", Body("PCTAGS=[1]|", "x"), "Invalid ClientPrintJob: JSON data is invalid: not an object"},
      {"body_one_byte_short", Body("", "hello", "").substr(0, 8),
       "Invalid ClientPrintJob: The data indexes are not consistent"},
      {"size_of_two_gigabytes", Body("", "hello", "{}", 0x80000000u),
       "Invalid ClientPrintJob: The data indexes are not consistent"},
      {"body_without_a_size", "ab", "Invalid ClientPrintJob: The data indexes are not consistent"},
      {"header_longer_than_the_data", Body("PCC=3|", "hello", R"({"type": 0})", 3),
       "Invalid ClientPrintJob: The header is longer than the data"},
      {"printer_json_unreadable", Body("", "hello", "{type"), "Invalid ClientPrintJob: JSON data is invalid: *"},
      {"printer_json_not_utf8", Body("", "hello", "{\"type\": 0, \"n\": \"\xff\"}"),
       "Invalid ClientPrintJob: JSON data is invalid: *"},
      {"printer_json_not_an_object", Body("", "hello", "[0]"),
       "Invalid ClientPrintJob: JSON data is invalid: not an object"},
      {"printer_type_7", Body("", "hello", R"({"type": 7})"), "ClientPrintJob parsing error: Invalid printer type"},
      {"printer_type_missing", Body("", "hello", kNoType), "ClientPrintJob parsing error: Invalid printer type"},
      {"printer_type_as_text", Body("", "hello", R"({"type": "1"})"), "ClientPrintJob parsing error: Invalid printer type"},
      // A JSON writer that writes whole numbers as doubles: the type reads as the integer it is.
      {"printer_type_written_as_a_double", Body("", "hello", R"({"type": 1.0})"), "", 1, "", "hello"},
      {"printer_type_in_exponent_form", Body("", "hello", R"({"type": 6e0})"), "", 1, "", "hello"},
      {"printer_type_with_a_fraction", Body("", "hello", R"({"type": 1.5})"), "ClientPrintJob parsing error: Invalid printer type"},
      {"printer_type_below_zero", Body("", "hello", R"({"type": -1.0})"), "ClientPrintJob parsing error: Invalid printer type"},
      {"zip_signature_on_garbage", Body("", std::string("PK\x03\x04garbage", 11)),
       "Invalid ClientPrintJob: The PrintFileGroup is corrupt: *"},
      // The spooler's own maximum of copies holds for raw data too, before anything is printed.
      {"copies_at_the_spooler_maximum", Body("PCC=9999|", "x"), "", 9999, "", "x"},
      {"copies_past_the_spooler_maximum", Body("PCC=10000|", "x"),
       "Invalid ClientPrintJob: Copies must not be more than 9999 (10000 asked for)"},
      {"a_billion_copies_in_tags", Body(R"(PCTAGS={"copies": 1000000000}|)", "x"),
       "Invalid ClientPrintJob: Copies must not be more than 9999 (1000000000 asked for)"},
      {"printer_json_nested_too_deep", Body("", "hello", R"({"type": 0, "x": )" + kTooDeep + "}"),
       "Invalid ClientPrintJob: JSON data is invalid: " + kTooDeepError},
      {"tags_nested_too_deep", Body(R"(PCTAGS={"copies": )" + kTooDeep + "}|", "x"), kTooDeepError},
  };
}

// Each test instance gets its own temporary directory; the parser is expected to create "tmp"
// under it only when it makes a job folder.
class BodyTest : public ::testing::TestWithParam<TBodyCase> {
 protected:
  test::TempDir dir;
  std::filesystem::path temp = dir / "tmp";

  // True when no job folder remains: either the temp folder was never made, or everything in it
  // has been removed.
  bool NoJobFolderLeft() { return !std::filesystem::exists(temp) || std::filesystem::is_empty(temp); }
};

TEST_P(BodyTest, ParsesOrFailsWithTheTextThePageReceives) {
  const TBodyCase& row = GetParam();
  auto body = StreamOf(row.body);
  // Rows that must fail: the constructor itself has to throw, and the thrown text is what the page
  // would receive.
  if (!row.error.empty()) {
    try {
      TClientPrintJobParser parser(*body, TestOptions(temp));
      FAIL() << "parsed";
    } catch (const std::exception& error) {
      // A trailing "*" means match a prefix: rfind(prefix, 0) returns 0 only when the message
      // starts with it.
      if (row.error.back() == '*')
        EXPECT_EQ(std::string(error.what()).rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << error.what();
      else
        EXPECT_EQ(error.what(), row.error);
    }
    // A body that fails to parse must not leave a job folder behind.
    EXPECT_TRUE(NoJobFolderLeft());
    return;
  }
  TClientPrintJobParser parser(*body, TestOptions(temp));
  // Every passing body in the table has raw data, so there is exactly one file of content type 0.
  ASSERT_EQ(parser.FileType(), TFileType::ftRaw);
  ASSERT_EQ(parser.Files().size(), 1u);
  TJobFileInfo& raw = *parser.Files()[0];
  EXPECT_EQ(raw.copies, row.copies);
  EXPECT_EQ(raw.doc_name, row.docName);
  EXPECT_EQ(raw.file_content_type, 0);
  EXPECT_EQ(raw.file_name.rfind("raw", 0), 0u);
  // ExtractFile returns the job folder with a trailing "/", and the checks below expect the same
  // string to be stored in the file's folder field.
  const std::string folder = parser.ExtractFile(raw.file_name, raw.file_content_type);
  EXPECT_EQ(folder, parser.JobFolder().string() + "/");
  EXPECT_EQ(raw.folder, folder);
  // The job folder sits directly under the configured temp folder.
  EXPECT_EQ(parser.JobFolder().parent_path(), temp);
  EXPECT_EQ(parser.JobFolder().filename().string().size(), 3u + 32u);
  EXPECT_EQ(test::ReadFile(folder + raw.file_name), row.data);
  // Only the owner may read, write or enter the job folder; every group and other permission bit
  // must be clear.
  EXPECT_EQ(std::filesystem::status(parser.JobFolder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Removal must leave the temp folder empty again, which the next line checks.
  parser.RemoveJobFolder();
  EXPECT_TRUE(NoJobFolderLeft());
}

// Each instance is named after its row, so a failure names the body that caused it.
INSTANTIATE_TEST_SUITE_P(Bodies, BodyTest, ::testing::ValuesIn(BodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection hands the parser a window on its message file: the raw data stays there, is read
// there byte for byte whether the window is the whole file or a part of it, and the job folder gets
// no copy; the window goes with the body.
TEST(RawData, AWindowOnAFileIsReadWhereItLiesAndNotCopied) {
  // The data is just over 2 MiB, and every byte depends on its index, so a window that starts or
  // ends one byte off makes the comparison fail.
  test::TempDir dir;
  std::string data(2 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4099);
  const std::string body = Body("PCC=2|", data);
  const struct {
    const char* Name;
    std::string Before, After;
  } cases[] = {{"the whole file", "", ""}, {"a window in the middle", std::string("cpj\x02", 4), "job00001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    { std::ofstream(dir / "message", std::ios::binary) << c.Before << body << c.After; }
    TFileStream file(dir / "message", TFileStream::Mode::Read);
    // For the whole file the last argument is 0; in the middle case it is the offset just past the
    // body, 4 + body.size().
    TVexFileStream window(file, static_cast<std::int64_t>(c.Before.size()),
                          c.Before.empty() && c.After.empty() ? 0 : static_cast<std::int64_t>(c.Before.size() + body.size()));
    // The parser reads from the window, not from the file, so offsets it reports are expected to
    // be file offsets that include the bytes before the body.
    TClientPrintJobParser parser(window, TestOptions(dir / "tmp"));
    TJobFileInfo& raw = *parser.Files()[0];
    EXPECT_EQ(raw.copies, 2);
    const std::string folder = parser.ExtractFile(raw.file_name, raw.file_content_type);
    ASSERT_TRUE(raw.window.has_value());
    EXPECT_EQ(raw.window->Handle, file.Handle());
    // After the size, the copies header "PCC=2|" and before the printer JSON.
    EXPECT_EQ(raw.window->Offset, static_cast<std::int64_t>(c.Before.size() + 4 + 6));
    EXPECT_EQ(raw.window->Size, static_cast<std::int64_t>(data.size()));
    // ExtractFile writes no copy; the data is only reachable through the window.
    EXPECT_FALSE(std::filesystem::exists(folder + raw.file_name));
    EXPECT_EQ(test::ReadJobData(raw), data);
    // After ReleaseData the file no longer refers to the message file's window.
    parser.ReleaseData();
    EXPECT_FALSE(raw.window.has_value());
    parser.RemoveJobFolder();
  }
}

// A body that is no file (a message held in memory) still lands in the job folder, afresh each time.
TEST(RawData, ABodyInMemoryLandsInTheJobFolder) {
  test::TempDir dir;
  auto body = StreamOf(Body("", "in memory"));
  TClientPrintJobParser parser(*body, TestOptions(dir / "tmp"));
  TJobFileInfo& raw = *parser.Files()[0];
  const std::string folder = parser.ExtractFile(raw.file_name, raw.file_content_type);
  // A second extraction of the same file must succeed and leave its content intact, which the
  // reads below confirm.
  parser.ExtractFile(raw.file_name, raw.file_content_type);
  EXPECT_FALSE(raw.window.has_value());
  EXPECT_EQ(test::ReadFile(folder + raw.file_name), "in memory");
  // With no window, ReadJobData falls back to the copy in the job folder.
  EXPECT_EQ(test::ReadJobData(raw), "in memory");
  parser.RemoveJobFolder();
}

// One SafeJoin row: the relative path given, and the result expected under the base folder.
struct TJoinCase {
  const char* relative;
  const char* joined;  // nullptr: refused
};

TEST(SafeJoin, KeepsEveryPathInsideTheFolder) {
  // Backslashes become separators, and "." and doubled separators collapse. "..a" is an ordinary
  // name. Any path that climbs above the base, is rooted, carries a drive prefix or names the base
  // itself is refused.
  const std::vector<TJoinCase> rows = {
      {"a.pdf", "a.pdf"},       {"docs/a.pdf", "docs/a.pdf"}, {"docs\\a.pdf", "docs/a.pdf"},
      {"./a.pdf", "a.pdf"},     {"docs//a.pdf", "docs/a.pdf"}, {"..a", "..a"},
      {"../x", nullptr},        {"../../x", nullptr},          {"a/../../x", nullptr},
      {"a/..", nullptr},        {"..\\..\\x", nullptr},        {"/etc/passwd", nullptr},
      {"\\x", nullptr},         {"C:x", nullptr},              {"C:\\x", nullptr},
      {"", nullptr},            {".", nullptr},                {"./", nullptr},
  };
  const std::filesystem::path base = "/base/job";
  for (const auto& row : rows) {
    if (row.joined == nullptr) {
      // A refused path must throw EUnsafePath rather than return a path.
      EXPECT_THROW(SafeJoin(base, row.relative), EUnsafePath) << row.relative;
    } else {
      EXPECT_EQ(SafeJoin(base, row.relative), base / row.joined) << row.relative;
    }
  }
  // A NUL inside the name is refused; the string_view keeps the byte that a C string would end at.
  EXPECT_THROW(SafeJoin(base, std::string_view("a\0b", 3)), EUnsafePath);
}

}  // namespace
}  // namespace kestrane
