/*
 * Tests a group renderer that opens a zip listing its files in metadata.json, unpacks them into a
 * folder beside the archive, and prints a page range across all of them as one numbered group. The
 * fixture writes each archive into a job folder inside a temporary directory. It points a
 * TJobFileGroupInfo at that archive, with callbacks that record job ids and manual-duplex
 * messages, and builds a TFileGroup over a PDF-file printer. Tests then read the printed PDF back
 * with a page inspector. Parameterized suites show that broken lists, overspent unpack budgets and
 * escaping names all fail while the group is being opened, before anything prints.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/SafeJoin.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/UnpackBudget.h"
#include "printing/documents/ZipStreamReader.h"
#include "printing/filegroup/SampleGroup.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"

namespace kestrane {
namespace {

using test::TZipEntries;
using test::Zip;

class FileGroup : public ::testing::Test {
 protected:
  // The job folder is made up front so each test starts with the place the archives and their
  // group folders go.
  FileGroup() { std::filesystem::create_directories(job); }

  // The group renderer of `zip` stored in the job folder as `name`.
  std::unique_ptr<TFileBase> Open(const std::string& zip, const std::string& name = "docs.zip") {
    dir.Write("job/" + name, zip);
    info.folder = job.string() + "/";
    info.file_name = name;
    // Each recorded id stands for one print job, so the tests can count documents from the
    // caller's side as well as the printer's.
    info.OnJobCreated = [this](std::uint32_t id) { jobs.push_back(id); };
    info.OnManualDuplex = [this](const std::string& message) { duplexMessages.push_back(message); };
    // Opening happens in the constructor, which is why OpenError can catch its failures here. The
    // info is passed by pointer and stays owned by the fixture, so it outlives the group.
    return std::make_unique<TFileGroup>((job / name).string(), printer, &info);
  }
  std::string Sample() { return test::SampleGroupZip(dir.path()); }
  // The failure of opening the group, or "" when it opens.
  std::string OpenError(const std::string& zip, const std::string& name = "docs.zip") {
    try {
      // The group is dropped at once; only whether construction throws matters.
      Open(zip, name);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  test::TempDir dir;
  std::filesystem::path job = dir / "job";
  // The folder "docs.zip" unpacks into: the name up to its first dot, then "_files".
  std::filesystem::path folder = job / "docs_files";
  // Letter paper at 300 dpi across and down.
  test::TPdfFilePrinter printer{dir / "out.pdf", test::LetterAt(300, 300)};
  TJobFileGroupInfo info;
  std::vector<std::uint32_t> jobs;
  std::vector<std::string> duplexMessages;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(FileGroup, PrintsTheGroupsRangeAcrossItsFilesAsOneDocument) {
  // The sample numbers PDF pages as group 1-3, the picture as 4 and the text as 5-6. So 2, 4 and 6
  // pick PDF page 2, the picture and the text's second page.
  info.range = "2,4,6";
  auto group = Open(Sample());
  // The page count is the whole group's, not the range's.
  EXPECT_EQ(group->GetPageCount(), 6);
  group->Print();
  // Three files in the range still make a single job and a single document.
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(printer.Documents(), 1);
  test::TPageInspector pdf(printer.Output());
  ASSERT_EQ(pdf.PageCount(), 3);
  EXPECT_TRUE(Has(pdf.Text(0), "PDF page 2")) << pdf.Text(0);
  EXPECT_FALSE(Has(pdf.Text(0), "PDF page 1"));
  EXPECT_FALSE(pdf.Ink(1, test::Reddish).Empty) << "the picture is the group's page 4";
  // The picture page carries no text.
  EXPECT_TRUE(pdf.Text(1).empty());
  EXPECT_TRUE(Has(pdf.Text(2), "Text last line")) << pdf.Text(2);
  EXPECT_FALSE(Has(pdf.Text(2), "Text first page"));
}

TEST_F(FileGroup, AFileMetTwiceInTheRangePrintsItsPagesInListOrder) {
  // Group page 2 is the PDF's page 2 again after the picture, so the PDF is visited twice and the
  // output keeps the list order.
  info.range = "1,4,2";
  Open(Sample())->Print();
  test::TPageInspector pdf(printer.Output());
  ASSERT_EQ(pdf.PageCount(), 3);
  EXPECT_TRUE(Has(pdf.Text(0), "PDF page 1"));
  EXPECT_FALSE(pdf.Ink(1, test::Reddish).Empty);
  EXPECT_TRUE(Has(pdf.Text(2), "PDF page 2"));
}

TEST_F(FileGroup, ManualDuplexPrintsTheBacksThenTheFrontsAsTwoDocuments) {
  info.manual_duplex = true;
  info.duplex_message = "Turn over";
  Open(Sample())->Print();
  // Backs and fronts are each their own job and document, and the message callback runs once.
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(printer.Documents(), 2);
  EXPECT_EQ(duplexMessages, std::vector<std::string>{"Turn over"});
  // The output holds the second pass: group pages 1, 3, 5.
  test::TPageInspector pdf(printer.Output());
  ASSERT_EQ(pdf.PageCount(), 3);
  EXPECT_TRUE(Has(pdf.Text(0), "PDF page 1"));
  EXPECT_TRUE(Has(pdf.Text(1), "PDF page 3"));
  EXPECT_TRUE(Has(pdf.Text(2), "Text first page"));
}

TEST_F(FileGroup, TheEmptyBackPassOfAOnePageGroupPrintsNothing) {
  info.manual_duplex = true;
  // Type 0 here is read as a picture; one page means the back pass (even pages) is empty.
  const Json list = Json::array({Json{{"file_name", "red.png"}, {"file_type", 0}}});
  auto group = Open(Zip({{"metadata.json", list.dump()}, {"red.png", test::RedPng(dir.path())}}));
  EXPECT_EQ(group->GetPageCount(), 1);
  group->Print();
  // The empty back pass adds no document, so only the fronts are counted.
  EXPECT_EQ(printer.Documents(), 1) << "only the fronts are a document";
  EXPECT_EQ(test::TPageInspector(printer.Output()).PageCount(), 1);
}

TEST_F(FileGroup, APictureFreeImageCannotReadIsLeftOutOfTheGroup) {
  const Json list = Json::array({Json{{"file_name", "junk.bin"}, {"file_type", 1}},
                                 Json{{"file_name", "red.bin"}, {"file_type", 1}}});
  // The second is a PNG under a name that says nothing: its content decides.
  auto group = Open(Zip({{"metadata.json", list.dump()}, {"junk.bin", "not a picture"}, {"red.bin", test::RedPng(dir.path())}}));
  // The unreadable picture is dropped silently rather than failing the open, so one file and one
  // page remain.
  EXPECT_EQ(dynamic_cast<TFileGroup&>(*group).FileCount(), 1u);
  EXPECT_EQ(group->GetPageCount(), 1);
}

TEST_F(FileGroup, TheGroupFolderIsNamedUpToTheFirstDotAndASecondGroupOfThatNameFails) {
  const std::string zip = Sample();
  // "a.b.zip" is cut at its first dot, giving the folder "a_files". Its subfolder "docs" is kept
  // as unpacked.
  Open(zip, "a.b.zip");
  EXPECT_TRUE(std::filesystem::is_regular_file(job / "a_files" / "docs" / "three.pdf"));
  // "a.zip" also maps to "a_files", which now exists, so the second group fails.
  EXPECT_EQ(OpenError(zip, "a.zip"), "Could not create the group file folder");
  // A name whose only cut point is a leading dot keeps its whole name, and a name without a dot
  // gets "_files" appended.
  EXPECT_EQ(TFileGroup::GroupFolder("/j/.hidden.zip"), std::filesystem::path("/j/.hidden.zip_files"));
  EXPECT_EQ(TFileGroup::GroupFolder("/j/plain"), std::filesystem::path("/j/plain_files"));
}

struct TBrokenCase {
  const char* name;
  TZipEntries entries;
  std::string error;  // "{}" stands for the group folder; a trailing "*" makes it a prefix
};

std::ostream& operator<<(std::ostream& out, const TBrokenCase& row) { return out << row.name; }

class BrokenGroup : public FileGroup, public ::testing::WithParamInterface<TBrokenCase> {};

TEST_P(BrokenGroup, FailsBeforeAnythingPrints) {
  const TBrokenCase& row = GetParam();
  std::string expected = row.error;
  // Puts the real group folder path in place of the "{}" mark.
  if (const std::size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, folder.string());
  const std::string error = OpenError(Zip(row.entries));
  // rfind at position 0 tests only whether the message starts with the expected prefix.
  if (!expected.empty() && expected.back() == '*')
    EXPECT_EQ(error.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << row.name << ": " << error;
  else
    EXPECT_EQ(error, expected) << row.name;
  // Every case, the successful one included, ends before anything reaches the printer.
  EXPECT_EQ(printer.Documents(), 0);
}

// One text entry (type 6) naming "a.txt".
const std::string kFile = R"([{"file_name": "a.txt", "file_type": 6}])";

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenGroup,
    ::testing::Values(
        TBrokenCase{"no_list", {{"a.txt", "x"}}, "Corrupted File range. Metadata file missing"},
        TBrokenCase{"a_list_only_in_a_subfolder", {{"sub/metadata.json", kFile}, {"a.txt", "x"}},
                    "Corrupted File range. Metadata file missing"},
        TBrokenCase{"an_entry_without_a_type", {{"metadata.json", R"([{"file_name": "a.txt"}])"}, {"a.txt", "x"}},
                    "Corrupted File range. Metadata corrupt"},
        TBrokenCase{"an_entry_without_a_name", {{"metadata.json", R"([{"file_type": 6}])"}}, "Corrupted File range. Metadata corrupt"},
        TBrokenCase{"a_list_that_is_an_object", {{"metadata.json", R"({"file_name": "a.txt", "file_type": 6})"}},
                    "Corrupted File range. Metadata corrupt"},
        TBrokenCase{"an_entry_that_is_no_object", {{"metadata.json", R"(["a.txt"])"}}, "Corrupted File range. Metadata corrupt"},
        TBrokenCase{"a_list_that_is_no_json", {{"metadata.json", "[{"}}, "[json.exception.parse_error*"},
        TBrokenCase{"a_listed_file_missing", {{"metadata.json", kFile}}, "Corrupted file range. {}/a.txt not found"},
        TBrokenCase{"a_listed_folder", {{"metadata.json", R"([{"file_name": "sub", "file_type": 6}])"}, {"sub/b.txt", "x"}},
                    "Corrupted file range. {}/sub not found"},
        TBrokenCase{"a_type_without_a_renderer", {{"metadata.json", R"([{"file_name": "a.txt", "file_type": 3}])"}, {"a.txt", "x"}},
                    "Invalid File Range. File {}/a.txt not supported"},
        TBrokenCase{"a_type_that_is_no_number_counts_as_a_picture", {{"metadata.json", R"([{"file_name": "a.txt", "file_type": "6"}])"},
                                                              {"a.txt", "x"}},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileGroup, AnArchiveThatIsNoZipFailsWithTheReadersMessage) {
  // The reader's own exception passes through unchanged.
  EXPECT_THROW(Open("not a zip archive at all"), EZipError);
}

// The group draws on the budget of the request it came with: what the job unpacked before counts,
// the disk's reserve holds, and a refused group leaves nothing of itself on disk.
struct TBoundCase {
  // Budget limit in bytes.
  const char* name;
  std::int64_t maxSize;
  // Bytes the job charged before this group.
  std::int64_t alreadyUsed;
  // What the injected free-space probe reports.
  std::int64_t freeSpace;
  const char* error;  // empty: the group opens
};

std::ostream& operator<<(std::ostream& out, const TBoundCase& row) { return out << row.name; }

class BoundGroup : public FileGroup, public ::testing::WithParamInterface<TBoundCase> {};

TEST_P(BoundGroup, IsHeldToTheRequestsBudgetAndTheDisksReserve) {
  const TBoundCase& row = GetParam();
  // 1 MiB the disk must keep free.
  constexpr std::int64_t kReserve = 1 << 20;
  info.unpackBudget = std::make_shared<TUnpackBudget>(
      TUnpackBudgetOptions{row.maxSize, kReserve, [&](const std::filesystem::path&) { return row.freeSpace; }});
  info.unpackBudget->Charge(row.alreadyUsed);
  // 64 KiB that deflate to a few hundred bytes.
  const std::string error = OpenError(Zip({{"metadata.json", kFile}, {"a.txt", std::string(1 << 16, 'x')}}));
  EXPECT_EQ(error, row.error);
  // The group folder exists only when opening succeeded; a refusal removes it.
  EXPECT_EQ(std::filesystem::exists(folder), std::string(row.error).empty());
  if (std::string(row.error).empty()) {
    // GE rather than EQ allows the budget to count more than a.txt alone.
    EXPECT_GE(info.unpackBudget->Used(), row.alreadyUsed + (1 << 16));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundGroup,
    ::testing::Values(
        TBoundCase{"fits", 1 << 20, 0, std::int64_t{1} << 30, ""},
        TBoundCase{"past_the_budget", 1 << 15, 0, std::int64_t{1} << 30,
                   "Invalid ClientPrintJob: The files of the job unpack to more than 32768 bytes"},
        TBoundCase{"past_what_the_job_left", 1 << 20, (1 << 20) - (1 << 15), std::int64_t{1} << 30,
                   "Invalid ClientPrintJob: The files of the job unpack to more than 1048576 bytes"},
        TBoundCase{"into_the_reserve", 1 << 20, 0, (1 << 20) + (1 << 15),
                   "Invalid ClientPrintJob: Not enough free disk space to unpack a.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileGroup, AListPastItsBoundIsNamedTooLarge) {
  // The JSON is padded with 16 MiB of spaces, so the whole list is just past 16777216 bytes while
  // still valid JSON.
  const std::string list = R"([{"file_name": "a.txt", "file_type": 6}])" + std::string(16 << 20, ' ');
  EXPECT_EQ(OpenError(Zip({{"metadata.json", list}, {"a.txt", "x"}})),
            "Corrupted File range. Metadata file is larger than 16777216 bytes");
}

// Names from the page may only ever reach inside the group folder.
TEST_F(FileGroup, NamesThatLeaveTheGroupFolderAreRefused) {
  dir.Write("secret.txt", "outside");
  // The first three archives hold entries that climb out or are absolute. The last three list
  // names that do, one of them the archive itself.
  const std::vector<TZipEntries> archives = {
      {{"../escape.txt", "x"}, {"metadata.json", kFile}, {"a.txt", "x"}},
      {{"sub/../../escape.txt", "x"}, {"metadata.json", kFile}, {"a.txt", "x"}},
      {{"/escape.txt", "x"}, {"metadata.json", kFile}, {"a.txt", "x"}},
      {{"metadata.json", R"([{"file_name": "../../secret.txt", "file_type": 6}])"}},
      {{"metadata.json", R"([{"file_name": "../docs.zip", "file_type": 6}])"}},
      {{"metadata.json", R"([{"file_name": "/etc/passwd", "file_type": 6}])"}},
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // Clears the group folder left by the last try, since a second group of the same name would
    // fail for that reason instead.
    std::filesystem::remove_all(folder);
    EXPECT_THROW(Open(Zip(archives[i])), EUnsafePath) << "archive " << i;
    // Besides the exception, nothing may have been written outside the group folder.
    EXPECT_FALSE(std::filesystem::exists(job / "escape.txt")) << i;
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.txt")) << i;
    EXPECT_FALSE(std::filesystem::exists("/escape.txt")) << i;
  }
}

}  // namespace
}  // namespace kestrane
