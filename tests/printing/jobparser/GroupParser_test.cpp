/*
 * Tests TClientPrintJobGroupParser, which reads a blob of several print-job bodies plus a JSON
 * list of their byte spans and hands out one TClientPrintJobOfGroup per job on request. A blob is
 * a little-endian 32-bit job count, a 32-bit region size, the region of job bodies, and the JSON
 * metadata after it. The constructor checks this layout and the metadata, throwing EClientPrintJob
 * with a fixed message. GetJob then checks the chosen index and that job's span, and each job's
 * parser extracts its files into its own folder under TempFolder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "printing/ClientPrintJobGroupParser.h"
#include "printing/jobparser/JobBodies.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Body;
using test::Group;
using test::Le32;

// 30 and 40 bytes: 4 + data + the 11 bytes of {"type": 0}.
const std::string kFirst = Body("", std::string(15, 'a'));
const std::string kSecond = Body("", std::string(25, 'b'));
// Both bodies, with the metadata Group builds for them.
const std::string kTwoJobs = Group({kFirst, kSecond});

// Builds a blob by hand, so the count, region size and metadata can disagree with each other.
std::string Blob(std::uint32_t count, const std::string& region, const std::string& metadata) {
  return Le32(count) + Le32(static_cast<std::uint32_t>(region.size())) + region + metadata;
}
// One span; endIndex is inclusive, so (0, 29) covers the 30 bytes of kFirst.
std::string Indexes(std::int64_t start, std::int64_t end) {
  return Json::array({Json{{"startIndex", start}, {"endIndex", end}}}).dump();
}

// A row expects either a blob error, or, for the job at index, a job error or the data its file
// must hold.
struct TGroupCase {
  const char* name;
  std::string blob;
  std::string error;  // empty: the blob is accepted; a text ending in "*" is a prefix
  std::int64_t index = 0;  // the job then taken
  std::string jobError;    // empty: the job parses and holds `data`
  std::string data;
};

std::ostream& operator<<(std::ostream& out, const TGroupCase& row) { return out << row.name; }

std::vector<TGroupCase> GroupCases() {
  const std::string lost = "Invalid ClientPrintJobGroup: The data indexes are not consistent";
  const std::string badIndexes = "ClientPrintJobGroup parsing error: Invalid job indexes";
  const std::string overflow = "ClientPrintJobGroup parsing error: Index overflow";
  const std::string notObjects = "Invalid ClientPrintJobGroup: JSON metadata is not an array of objects";
  const std::string badJson = "Invalid ClientPrintJobGroup: JSON data is not valid: *";
  const std::string incomplete = "Invalid ClientPrintJobGroup: JSON metadata is not complete";
  const std::string countMismatch = "Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value";
  // Appended inside the region after the only body; the span (0, 29) stops before these bytes, so
  // the job must read as kFirst alone.
  const std::string poison(64, '\xFF');
  // The second job is region bytes 30 to 69, which after the 8 header bytes are blob bytes 38 to
  // 77. A span (5, 5) is a single byte, and an end of 30 equals the region size. An index that is
  // not a number counts as 0. Region sizes of 100, 2^31 or all ones exceed the bytes present.
  return {
      {"the_first_of_two_jobs", kTwoJobs, "", 0, "", std::string(15, 'a')},
      {"the_second_of_two_jobs_is_bytes_38_to_77", kTwoJobs, "", 1, "", std::string(25, 'b')},
      {"an_index_past_the_last_job", kTwoJobs, "", 2, overflow},
      {"a_negative_index", kTwoJobs, "", -1, overflow},
      {"an_empty_group_is_valid_but_has_no_job", Blob(0, "", "[]"), "", 0, overflow},
      {"end_index_is_inclusive_so_one_byte_is_too_short_for_a_body", Blob(1, kFirst, Indexes(5, 5)), "", 0,
       "Invalid ClientPrintJob: The data indexes are not consistent"},
      {"poison_bytes_between_the_bodies_and_the_metadata_are_never_read",
       Blob(1, kFirst + poison, Indexes(0, 29)), "", 0, "", std::string(15, 'a')},
      {"an_index_that_is_no_number_counts_as_zero",
       Blob(1, kFirst, R"([{"startIndex": "ten", "endIndex": 29}])"), "", 0, "", std::string(15, 'a')},
      {"a_negative_start", Blob(1, kFirst, Indexes(-4, 29)), "", 0, badIndexes},
      {"an_end_at_the_region_size_reaches_into_the_metadata", Blob(1, kFirst, Indexes(0, 30)), "", 0, badIndexes},
      {"an_end_before_the_start", Blob(1, kFirst, Indexes(20, 10)), "", 0, badIndexes},
      {"indexes_beyond_32_bits", Blob(1, kFirst, Indexes(std::int64_t{1} << 40, (std::int64_t{1} << 40) + 29)), "", 0,
       badIndexes},
      {"three_objects_for_two_jobs",
       Group({kFirst, kSecond},
             R"([{"startIndex": 0, "endIndex": 29}, {"startIndex": 30, "endIndex": 69}, {"startIndex": 0, "endIndex": 1}])"),
       countMismatch},
      {"a_count_beyond_the_list", Group({kFirst}, std::nullopt, 0xFFFFFFFF), countMismatch},
      {"an_object_with_only_a_start", Blob(1, kFirst, R"([{"startIndex": 0}])"), incomplete},
      {"an_object_with_only_an_end", Blob(1, kFirst, R"([{"endIndex": 29}])"), incomplete},
      {"a_region_longer_than_the_blob", Le32(1) + Le32(100) + kFirst, lost},
      {"a_region_of_2_to_the_31", Le32(1) + Le32(0x80000000u) + kFirst, lost},
      {"a_region_of_all_ones", Le32(1) + Le32(0xFFFFFFFFu) + kFirst, lost},
      {"a_header_cut_short", Le32(1) + "\x01", lost},
      {"a_one_byte_blob", "\x01", lost},
      {"no_metadata_at_all", Blob(0, "", ""), badJson},
      {"metadata_that_is_no_json", Blob(1, kFirst, "[{"), badJson},
      {"metadata_that_is_no_utf8", Blob(1, kFirst, "[\"\xC3\x28\"]"), badJson},
      {"metadata_that_is_an_object", Blob(1, kFirst, R"({"startIndex": 0, "endIndex": 29})"), notObjects},
      {"metadata_of_numbers", Blob(2, kFirst, "[1, 2]"), notObjects},
      {"metadata_of_a_null", Blob(1, kFirst, "[null]"), notObjects},
  };
}

// A trailing '*' makes expected a prefix. rfind at position 0 can only match at the start, so a
// result of 0 means actual begins with it, as with the JSON reader's own text after "JSON data is
// not valid: ".
void ExpectMessage(const std::string& actual, const std::string& expected, const std::string& name) {
  if (!expected.empty() && expected.back() == '*')
    EXPECT_EQ(actual.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << name << ": " << actual;
  else
    EXPECT_EQ(actual, expected) << name;
}

class GroupBlob : public ::testing::TestWithParam<TGroupCase> {
 protected:
  test::TempDir dir;
};

// Errors are split by stage: a blob error must come from the constructor and a job error from
// GetJob. Otherwise the job's only file is extracted and its bytes are compared with data.
TEST_P(GroupBlob, IsCheckedWhenReadAndEachJobWhenTaken) {
  const TGroupCase& row = GetParam();
  TClientPrintJobParserOptions options;
  options.TempFolder = dir / "tmp";
  // Each job's parser gets a new scripted target from MakeTarget.
  options.MakeTarget = [](const Json&) { return std::make_unique<test::TScriptedTarget>(false, nullptr); };
  auto blob = test::StreamOf(row.blob);
  std::unique_ptr<TClientPrintJobGroupParser> group;
  try {
    group = std::make_unique<TClientPrintJobGroupParser>(*blob, options);
  } catch (const EClientPrintJob& error) {
    ASSERT_FALSE(row.error.empty()) << row.name << ": " << error.what();
    ExpectMessage(error.what(), row.error, row.name);
    return;
  }
  ASSERT_TRUE(row.error.empty()) << row.name << " was accepted";

  std::unique_ptr<TClientPrintJobOfGroup> job;
  try {
    job = group->GetJob(row.index);
  } catch (const EClientPrintJob& error) {
    ASSERT_FALSE(row.jobError.empty()) << row.name << ": " << error.what();
    ExpectMessage(error.what(), row.jobError, row.name);
    return;
  }
  ASSERT_TRUE(row.jobError.empty()) << row.name << ": job " << row.index << " was accepted";
  TClientPrintJobParser& parser = job->Parser();
  ASSERT_EQ(parser.Files().size(), 1u);
  const TJobFileInfo& raw = *parser.Files()[0];
  // The extracted file is read at the returned folder followed by its name.
  const std::string folder = parser.ExtractFile(raw.file_name, raw.file_content_type);
  EXPECT_EQ(test::ReadFile(folder + raw.file_name), row.data) << row.name;
  // Removes the job's folder so its extracted file does not outlast the case.
  parser.RemoveJobFolder();
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupBlob, ::testing::ValuesIn(GroupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// kFirst and kSecond are 30 and 40 bytes, so the region is 70 and the second job spans 30 to 69
// inclusive.
TEST(GroupBlobLayout, TheTwoJobExampleHasItsIndexesAndEachJobItsOwnParser) {
  test::TempDir dir;
  TClientPrintJobParserOptions options;
  options.TempFolder = dir / "tmp";
  options.MakeTarget = [](const Json&) { return std::make_unique<test::TScriptedTarget>(false, nullptr); };
  ASSERT_EQ(kFirst.size(), 30u);
  ASSERT_EQ(kSecond.size(), 40u);
  auto blob = test::StreamOf(kTwoJobs);
  TClientPrintJobGroupParser group(*blob, options);
  ASSERT_EQ(group.Count(), 2);
  EXPECT_EQ(group.RegionSize(), 70);
  EXPECT_EQ(group.Jobs()[1].StartIndex, 30);
  EXPECT_EQ(group.Jobs()[1].EndIndex, 69);
  // Two parsers over the same job are two jobs, each with its own folder.
  auto one = group.GetJob(1);
  auto again = group.GetJob(1);
  EXPECT_NE(one->Parser().JobFolder(), again->Parser().JobFolder());
  one->Parser().RemoveJobFolder();
  again->Parser().RemoveJobFolder();
}

}  // namespace
}  // namespace kestrane
