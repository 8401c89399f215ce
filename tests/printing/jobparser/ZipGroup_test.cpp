/*
 * Tests bodies whose data is a zip file group: its metadata.json lists the files and their copies.
 * The fixture wraps each archive in a raw body and parses it with a scripted, printer-free target.
 * Parsing unpacks only the file list, and each file is unpacked when ExtractFile names it. The
 * tests cover name lookup, broken groups, names that climb out of the job folder, URL files
 * fetched from a loopback HTTP server, and size, send and disk-space bounds. A derived fixture
 * checks that nested file groups and every job of a job group draw on one shared unpacking budget.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "fixtures/net/LoopbackHttpServer.h"
#include "printing/ClientPrintJobGroupParser.h"
#include "printing/ClientPrintJobParser.h"
#include "printing/ScriptedPrinter.h"
#include "printing/documents/FileGroup.h"
#include "printing/jobparser/JobBodies.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Body;
using test::Metadata;
using test::Zip;

class ZipGroupTest : public ::testing::Test {
 protected:
  // Same defaults as the raw-body tests: job folders under dir/tmp and a target that prints
  // nothing. Tests change other options before calling Parse.
  ZipGroupTest() {
    options.TempFolder = temp;
    options.MakeTarget = [](const Json&) { return std::make_unique<test::TScriptedTarget>(false, nullptr); };
  }
  // Builds a fresh body each call and keeps it in body_, so the stream stays alive after Parse
  // returns; each call replaces the stream from the previous call.
  std::unique_ptr<TClientPrintJobParser> Parse(const test::TZipEntries& entries) {
    body_ = test::StreamOf(Body("", Zip(entries)));
    return std::make_unique<TClientPrintJobParser>(*body_, options);
  }
  // Every regular file under the test folder, relative to it.
  std::vector<std::string> FilesOnDisk() {
    std::vector<std::string> files;
    // Walks the whole test directory, so a file written outside the job folder would show up as
    // well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    // Sorted, so comparisons do not depend on the order the directory walk happens to return.
    std::sort(files.begin(), files.end());
    return files;
  }
  // Returns the text of whatever the step throws; if it throws nothing, the test is marked failed
  // and "" is returned.
  std::string ExpectFailure(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }

  test::TempDir dir;
  std::filesystem::path temp = dir / "tmp";
  TClientPrintJobParserOptions options;
  // Holds the body of the latest Parse call.
  std::unique_ptr<TStream> body_;
};

// After parsing, only the file list is on disk; the data files appear one by one as they are asked
// for.
TEST_F(ZipGroupTest, OnlyTheFileListIsExtractedUntilEachFileIsAskedFor) {
  auto parser = Parse({{"metadata.json", Metadata({"a.txt", "docs/b.txt"})}, {"a.txt", "alpha"}, {"docs/b.txt", "beta"}});
  ASSERT_EQ(parser->FileType(), TFileType::ftZIP);
  ASSERT_EQ(parser->Files().size(), 2u);
  EXPECT_EQ(parser->Files()[1]->file_name, "docs/b.txt");
  const std::string job = std::filesystem::relative(parser->JobFolder(), dir.path()).string();
  EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{job + "/metadata.json"});

  // Content type -1 matches what Metadata writes by default; a file nested in "docs/" is unpacked
  // into a matching subfolder of the job folder.
  const std::string folder = parser->ExtractFile("docs/b.txt", -1);
  EXPECT_EQ(folder, parser->JobFolder().string() + "/");
  EXPECT_EQ(test::ReadFile(folder + "docs/b.txt"), "beta");
  EXPECT_EQ(test::ReadFile(parser->ExtractFile("a.txt", -1) + "a.txt"), "alpha");
  parser->RemoveJobFolder();
  EXPECT_TRUE(FilesOnDisk().empty());
}

// "a.txt" has an exact entry, so "lower" wins over "A.txt". "Report.TXT" has no exact entry, so it
// falls back to "report.txt" and is written under the asked-for name.
TEST_F(ZipGroupTest, NamesAreLookedUpExactlyFirstThenIgnoringLetterCase) {
  auto parser = Parse({{"metadata.json", Metadata({"a.txt", "Report.TXT"})},
                       {"A.txt", "upper"}, {"a.txt", "lower"}, {"report.txt", "report"}});
  const std::string folder = parser->ExtractFile("a.txt", -1);
  EXPECT_EQ(test::ReadFile(folder + "a.txt"), "lower");
  parser->ExtractFile("Report.TXT", -1);
  EXPECT_EQ(test::ReadFile(folder + "Report.TXT"), "report");
}

// A name that is listed in the metadata but absent from the archive passes parsing and only fails
// when it is extracted.
TEST_F(ZipGroupTest, AFileTheArchiveDoesNotHoldFailsWhenItIsAskedFor) {
  auto parser = Parse({{"metadata.json", Metadata({"gone.txt"})}});
  EXPECT_EQ(ExpectFailure([&] { parser->ExtractFile("gone.txt", -1); }),
            "Invalid ClientPrintJob: File gone.txt not found in PrintFileGroup");
}

// One broken archive and the text its parse must fail with.
struct TGroupFailure {
  const char* name;
  test::TZipEntries entries;
  std::string error;  // a text ending in "*" is a prefix
};

TEST_F(ZipGroupTest, BrokenGroupsFailAndLeaveNoJobFolder) {
  // The file list must be "metadata.json" at the archive root, must be JSON, and each entry needs
  // file_name and copies.
  const std::vector<TGroupFailure> rows = {
      {"no_file_list", {{"a.txt", "alpha"}}, "Invalid ClientPrintJob: Invalid ZIP file"},
      {"file_list_in_a_folder", {{"sub/metadata.json", Metadata({"a.txt"})}}, "Invalid ClientPrintJob: Invalid ZIP file"},
      {"file_list_no_json", {{"metadata.json", "[{"}}, "[json.exception.parse_error*"},
      {"entry_without_copies", {{"metadata.json", R"([{"file_name": "a.txt"}])"}},
       "FileInfo invalid. Must have copies property and must be greater than 0"},
      {"entry_without_name", {{"metadata.json", R"([{"copies": 1}])"}}, "FileInfo invalid. Must have file_name property"},
  };
  for (const auto& row : rows) {
    // All these failures come from the constructor, so no parser survives the row.
    const std::string error = ExpectFailure([&] { Parse(row.entries); });
    if (row.error.back() == '*')
      EXPECT_EQ(error.rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << row.name << ": " << error;
    else
      EXPECT_EQ(error, row.error) << row.name;
    // Checked after each row, so a folder left by an earlier row would also fail later ones.
    EXPECT_TRUE(FilesOnDisk().empty()) << row.name;
  }
}

// Each name is listed and stored in the archive exactly as written, so only extraction can refuse
// it.
TEST_F(ZipGroupTest, NamesThatLeaveTheJobFolderAreRefusedAndNothingIsWrittenOutside) {
  const std::vector<std::string> names = {"../outside.txt", "../../outside.txt", "sub/../../outside.txt",
                                          "..\\outside.txt", (dir / "absolute.txt").string(), "sub/.."};
  for (const auto& name : names) {
    auto parser = Parse({{"metadata.json", Metadata({name})}, {name, "payload"}});
    const std::string error = ExpectFailure([&] { parser->ExtractFile(name, -1); });
    // Only the prefix is fixed; the message may go on to name the path.
    EXPECT_EQ(error.rfind("Invalid ClientPrintJob: Unsafe file name", 0), 0u) << name << ": " << error;
    const std::string job = std::filesystem::relative(parser->JobFolder(), dir.path()).string();
    // After the refusal, the job folder still holds only the file list and nothing landed anywhere
    // else.
    EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{job + "/metadata.json"}) << name;
    parser->RemoveJobFolder();
  }
}

// One URL-file row: the file's text, and either the expected error or the expected file content
// after extraction.
struct TUrlCase {
  const char* name;
  std::string urlFile;  // with PORT standing for the loopback server's port
  std::string error;    // empty: the file then holds `content`
  std::string content;
};

// Files of content type 4 whose JSON holds a string "url" are replaced by the downloaded page. A
// "url" that is empty or not a string leaves the file's text as it is. Only HTTP 200 counts as
// success.
TEST_F(ZipGroupTest, UrlFilesAreDownloadedOverHttpOnlyAndOnlyASuccessCounts) {
  test::TLoopbackHttpServer server([](const test::TSeenRequest& request, std::size_t) {
    if (request.target == "/ok") return test::TReply{200, "downloaded page"};
    // This reply sends part of a page and then stops, so the idle timeout ends it.
    if (request.target == "/stall") return test::TReply{200, "half of it", {}, test::TReply::Kind::Stall};
    return test::TReply{404, "no such page"};
  });
  // A port that accepts connections but never answers, for the "silent" row.
  test::TSilentPort silent;
  // Both the silent and the stalling rows expect this bound to appear in their message as "300
  // ms".
  options.DownloadIdleTimeout = std::chrono::milliseconds(300);
  const std::string port = std::to_string(server.Port());
  const std::vector<TUrlCase> rows = {
      {"found", R"({"url": "http://127.0.0.1:PORT/ok"})", "", "downloaded page"},
      {"not_found", R"({"url": "http://127.0.0.1:PORT/missing"})",
       "Could not download http://127.0.0.1:PORT/missing: HTTP status 404"},
      {"refused", R"({"url": "http://127.0.0.1:1/ok"})", "Could not download http://127.0.0.1:1/ok: *"},
      // A server that takes the request and says nothing holds the job only for the idle bound.
      {"silent", R"({"url": "http://127.0.0.1:SILENT/ok"})",
       "Could not download http://127.0.0.1:SILENT/ok: nothing arrived for 300 ms"},
      {"stalling", R"({"url": "http://127.0.0.1:PORT/stall"})",
       "Could not download http://127.0.0.1:PORT/stall: nothing arrived for 300 ms"},
      {"file_scheme", R"({"url": "file:///etc/hostname"})",
       "Could not download file:///etc/hostname: only http and https URLs are allowed"},
      {"empty_url_prints_the_text", R"({"url": ""})", "", R"({"url": ""})"},
      {"url_of_another_kind", R"({"url": 5})", "", R"({"url": 5})"},
      {"empty_url_file", "", "", ""},
      {"not_an_object", R"(["http://127.0.0.1:PORT/ok"])", "Invalid ClientPrintJob: JSON data is invalid: not an object"},
      {"no_json", "{url", "[json.exception.parse_error*"},
  };
  // Replaces every "PORT" with the server's port and every "SILENT" with the silent port's, so
  // rows can be written before the ports are known.
  auto withPort = [&](std::string text) {
    for (std::size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) text.replace(at, 4, port);
    const std::string silentPort = std::to_string(silent.Port());
    for (std::size_t at = text.find("SILENT"); at != std::string::npos; at = text.find("SILENT"))
      text.replace(at, 6, silentPort);
    return text;
  };
  for (const auto& row : rows) {
    // Each row is its own job with one URL file listed under content type 4.
    auto parser = Parse({{"metadata.json", Metadata({"page.url"}, 4)}, {"page.url", withPort(row.urlFile)}});
    const auto& file = *parser->Files()[0];
    if (row.error.empty()) {
      const std::string folder = parser->ExtractFile(file.file_name, file.file_content_type);
      EXPECT_EQ(test::ReadFile(folder + "page.url"), withPort(row.content)) << row.name;
    } else {
      // Content type 4 is what triggers the download; the error comes from ExtractFile, not from
      // parsing.
      const std::string error = ExpectFailure([&] { parser->ExtractFile(file.file_name, file.file_content_type); });
      if (row.error.back() == '*')
        EXPECT_EQ(error.rfind(withPort(row.error.substr(0, row.error.size() - 1)), 0), 0u) << row.name << ": " << error;
      else
        EXPECT_EQ(error, withPort(row.error)) << row.name;
    }
    // Removed after each row, so every row starts with an empty temp folder.
    parser->RemoveJobFolder();
  }
  // The found, not_found and stalling rows reach this server; the refused, silent and file-scheme
  // rows never do.
  EXPECT_EQ(server.Requests().size(), 3u) << "only the three rows of this server reach it, each once";
}

// With content type 1 the same JSON is copied as is; port 1 is never contacted.
TEST_F(ZipGroupTest, AnUrlFileOfAnotherContentTypeIsLeftAsItIs) {
  const std::string text = R"({"url": "http://127.0.0.1:1/never"})";
  auto parser = Parse({{"metadata.json", Metadata({"page.url"}, 1)}, {"page.url", text}});
  EXPECT_EQ(test::ReadFile(parser->ExtractFile("page.url", 1) + "page.url"), text);
}

// ---- bounds of what one job may unpack and send ----

// A file list whose entries carry the given copies.
std::string MetadataWithCopies(const std::vector<std::pair<std::string, int>>& files, int contentType = -1) {
  // Like Metadata, but each entry carries its own copies count.
  Json entries = Json::array();
  for (const auto& [name, copies] : files)
    entries.push_back(Json{{"file_name", name}, {"copies", copies}, {"file_content_type", contentType}});
  return entries.dump();
}

// One bound row: the archive, the files to extract in order, the expected error, and the free
// space the disk reports.
struct TBoundCase {
  const char* name;
  test::TZipEntries entries;
  std::vector<std::string> extracted;  // asked for in this order; the last one fails unless error is empty
  std::string error;                   // a text ending in "*" is a prefix
  // 1 TiB by default, so disk space only matters in the rows that lower it.
  std::int64_t freeSpace = std::int64_t{1} << 40;
};

TEST_F(ZipGroupTest, AJobThatWouldUnpackOrSendTooMuchFailsAndItsFolderGoes) {
  const std::string zeros(20000, '\0');  // deflates to a few dozen bytes
  const std::string file4k(4000, 'f');
  const std::string kTooLarge = "Invalid ClientPrintJob: The files of the job unpack to more than 10000 bytes";
  const std::string kTooMuchToSend =
      "Invalid ClientPrintJob: The job would send more than 50000 bytes (copies times file size)";
  // Unpacked bound 10000 bytes, send bound 50000. The 20000 zeros alone pass 10000. Three
  // 4000-byte files reach 12000 at "c", while two make 8000 and fit. Free space MinFreeSpace +
  // 1000 cannot take 4000 bytes but does take "tiny". Below the reserve, metadata.json already
  // fails during parsing. 13 × 4000 = 52000 > 50000, and 6 × 4000 + 7 × 4000 = 52000 across two
  // files that each fit alone.
  const std::vector<TBoundCase> rows = {
      {"bomb_entry", {{"metadata.json", Metadata({"bomb.bin"})}, {"bomb.bin", zeros}}, {"bomb.bin"}, kTooLarge},
      {"files_that_add_up",
       {{"metadata.json", Metadata({"a", "b", "c"})}, {"a", file4k}, {"b", file4k}, {"c", file4k}},
       {"a", "b", "c"},
       kTooLarge},
      {"files_within_the_bound",
       {{"metadata.json", Metadata({"a", "b"})}, {"a", file4k}, {"b", file4k}},
       {"a", "b"},
       ""},
      // The free space is asked for each file: here 1000 bytes above the reserve.
      {"disk_nearly_full", {{"metadata.json", Metadata({"a"})}, {"a", file4k}}, {"a"},
       "Invalid ClientPrintJob: Not enough free disk space to unpack a", options.MinFreeSpace + 1000},
      {"small_file_on_a_nearly_full_disk", {{"metadata.json", Metadata({"a"})}, {"a", "tiny"}}, {"a"}, "",
       options.MinFreeSpace + 1000},
      {"disk_below_the_reserve", {{"metadata.json", Metadata({"a"})}, {"a", "tiny"}}, {},
       "Invalid ClientPrintJob: Not enough free disk space to unpack metadata.json", options.MinFreeSpace - 1},
      {"copies_past_the_spooler_maximum", {{"metadata.json", MetadataWithCopies({{"a", 10000}})}, {"a", "x"}}, {},
       "Invalid ClientPrintJob: Copies must not be more than 9999 (10000 asked for)"},
      {"copies_times_size", {{"metadata.json", MetadataWithCopies({{"a", 13}})}, {"a", file4k}}, {"a"}, kTooMuchToSend},
      {"copies_times_size_over_the_job",
       {{"metadata.json", MetadataWithCopies({{"a", 6}, {"b", 7}})}, {"a", file4k}, {"b", file4k}},
       {"a", "b"},
       kTooMuchToSend},
  };
  for (const auto& row : rows) {
    // Set again for each row before Parse, with the FreeSpace callback returning that row's value.
    options.MaxJobUnpackedSize = 10000;
    options.MaxSendSize = 50000;
    options.FreeSpace = [&](const std::filesystem::path&) { return row.freeSpace; };
    std::unique_ptr<TClientPrintJobParser> parser;
    std::string error;
    try {
      parser = Parse(row.entries);
      // The unpacking failure may come from the constructor or from any of the extractions.
      for (const auto& name : row.extracted) parser->ExtractFile(name, -1);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    if (row.error.empty()) {
      EXPECT_EQ(error, "") << row.name;
      ASSERT_TRUE(parser) << row.name;
      // One entry for metadata.json plus one per extracted file.
      EXPECT_EQ(FilesOnDisk().size(), 1 + row.extracted.size()) << row.name;
      parser->RemoveJobFolder();
      continue;
    }
    EXPECT_EQ(error, row.error) << row.name;
    // The job's folder is gone with everything in it, and nothing was written anywhere else.
    EXPECT_TRUE(FilesOnDisk().empty()) << row.name;
    EXPECT_TRUE(!std::filesystem::exists(temp) || std::filesystem::is_empty(temp)) << row.name;
  }
}

TEST_F(ZipGroupTest, ADownloadThatWouldUnpackTooMuchFailsWithTheJobsReason) {
  // The page is 30000 bytes, three times the 10000-byte unpacked bound.
  const std::string page(30000, 'p');
  test::TLoopbackHttpServer server([&](const test::TSeenRequest&, std::size_t) { return test::TReply{200, page}; });
  options.MaxJobUnpackedSize = 10000;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/big";
  auto parser = Parse({{"metadata.json", Metadata({"page.url"}, 4)}, {"page.url", Json{{"url", url}}.dump()}});
  // The downloaded bytes count towards the job's unpacked size, so the failure gives the job's
  // reason, not a download error.
  EXPECT_EQ(ExpectFailure([&] { parser->ExtractFile("page.url", 4); }),
            "Invalid ClientPrintJob: The files of the job unpack to more than 10000 bytes");
  EXPECT_TRUE(FilesOnDisk().empty());
}

// One budget per page request, whatever nests in it: a file group inside a job, and every job of a
// group of jobs, all draw on it, and none of them may take the disk into its reserve.
class RequestBudget : public ZipGroupTest {
 protected:
  // Registered before any parse so that OpenGroup can open the job's one file as a file group.
  RequestBudget() {
    RegisterFileGroupType();
    // 1 MiB, which is the 1048576 in the expected messages.
    options.MaxJobUnpackedSize = 1 << 20;
  }
  // A file group of `size` zero bytes: its archive is a few kilobytes.
  static std::string InnerGroup(std::size_t size) {
    // The archive is small, but its one file unpacks to `size` bytes.
    return Zip({{"metadata.json", R"([{"file_name": "a.txt", "file_type": 6}])"}, {"a.txt", std::string(size, '\0')}});
  }
  // The job's file list names only the inner archive.
  static std::string GroupEntry() { return R"([{"file_name": "inner.zip", "file_type": 7, "copies": 1}])"; }

  // Opens the job's one file group as its printer target would; the failure's text, or "".
  std::string OpenGroup(TClientPrintJobParser& parser) {
    try {
      parser.ExtractFile("inner.zip", -1);
      TJobFileInfo& file = *parser.Files().at(0);
      file.folder = parser.JobFolder().string() + "/";
      file.CreateFile(printer);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  // A scripted printer with one entry, used only by OpenGroup.
  test::TScriptedPrinter printer{{"p"}};
};

// 512 KiB unpacked stays under the 1 MiB budget; 8 MiB goes over it.
TEST_F(RequestBudget, AFileGroupInsideAJobIsChargedToTheJob) {
  auto fits = Parse({{"metadata.json", GroupEntry()}, {"inner.zip", InnerGroup(512 << 10)}});
  EXPECT_EQ(OpenGroup(*fits), "");
  fits->RemoveJobFolder();
  // 8 KB that would put 8 MB into the job folder.
  auto bomb = Parse({{"metadata.json", GroupEntry()}, {"inner.zip", InnerGroup(8 << 20)}});
  EXPECT_EQ(OpenGroup(*bomb), "Invalid ClientPrintJob: The files of the job unpack to more than 1048576 bytes");
  // The failed group leaves no folder of unpacked files in the job folder.
  EXPECT_FALSE(std::filesystem::exists(bomb->JobFolder() / "inner_files"));
  bomb->RemoveJobFolder();
}

TEST_F(RequestBudget, AFileGroupKeepsTheDisksReserve) {
  // What the job unpacks itself fits; the group inside it would take the disk into the reserve.
  options.FreeSpace = [this](const std::filesystem::path&) { return options.MinFreeSpace + (256 << 10); };
  auto parser = Parse({{"metadata.json", GroupEntry()}, {"inner.zip", InnerGroup(512 << 10)}});
  EXPECT_EQ(OpenGroup(*parser), "Invalid ClientPrintJob: Not enough free disk space to unpack a.txt");
  parser->RemoveJobFolder();
}

// Each job unpacks 400 KiB. Two make 800 KiB and fit in 1 MiB; the third brings the total to 1200
// KiB and fails.
TEST_F(RequestBudget, TheJobsOfAGroupShareIt) {
  const std::string file(400 << 10, 'f');
  const std::string job = Body("", Zip({{"metadata.json", Metadata({"a"})}, {"a", file}}));
  auto blob = test::StreamOf(test::Group({job, job, job}));
  TClientPrintJobGroupParser group(*blob, options);
  // Earlier jobs stay open, so the third job is charged while their files still sit on disk.
  std::vector<std::unique_ptr<TClientPrintJobOfGroup>> kept;  // a group keeps every job's folder to its end
  for (int index = 0; index < 2; ++index) {
    kept.push_back(group.GetJob(index));
    EXPECT_NO_THROW(kept.back()->Parser().ExtractFile("a", -1)) << index;
  }
  kept.push_back(group.GetJob(2));
  EXPECT_EQ(ExpectFailure([&] { kept.back()->Parser().ExtractFile("a", -1); }),
            "Invalid ClientPrintJob: The files of the job unpack to more than 1048576 bytes");
  // Each job's folder is removed by its own parser.
  for (const auto& each : kept) each->Parser().RemoveJobFolder();
}

}  // namespace
}  // namespace kestrane
