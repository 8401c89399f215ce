#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fixtures/net/LoopbackHttpServer.h"
#include "printing/ClientPrintJobParser.h"
#include "printing/jobparser/JobBodies.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Body;
using test::Metadata;
using test::Zip;

class ZipGroupTest : public ::testing::Test {
 protected:
  std::unique_ptr<TClientPrintJobParser> Parse(const test::TZipEntries& entries) {
    body_ = test::StreamOf(Body("", Zip(entries)));
    TClientPrintJobParserOptions options;
    options.TempFolder = temp;
    options.MakeTarget = [](const Json&) { return std::make_unique<test::TScriptedTarget>(false, nullptr); };
    return std::make_unique<TClientPrintJobParser>(*body_, options);
  }
  // Every regular file under the test folder, relative to it.
  std::vector<std::string> FilesOnDisk() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    std::sort(files.begin(), files.end());
    return files;
  }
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
  std::unique_ptr<TStream> body_;
};

TEST_F(ZipGroupTest, OnlyTheFileListIsExtractedUntilEachFileIsAskedFor) {
  auto parser = Parse({{"metadata.json", Metadata({"a.txt", "docs/b.txt"})}, {"a.txt", "alpha"}, {"docs/b.txt", "beta"}});
  ASSERT_EQ(parser->FileType(), TFileType::ftZIP);
  ASSERT_EQ(parser->Files().size(), 2u);
  EXPECT_EQ(parser->Files()[1]->file_name, "docs/b.txt");
  const std::string job = std::filesystem::relative(parser->JobFolder(), dir.path()).string();
  EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{job + "/metadata.json"});

  const std::string folder = parser->ExtractFile("docs/b.txt", -1);
  EXPECT_EQ(folder, parser->JobFolder().string() + "/");
  EXPECT_EQ(test::ReadFile(folder + "docs/b.txt"), "beta");
  EXPECT_EQ(test::ReadFile(parser->ExtractFile("a.txt", -1) + "a.txt"), "alpha");
  parser->RemoveJobFolder();
  EXPECT_TRUE(FilesOnDisk().empty());
}

TEST_F(ZipGroupTest, NamesAreLookedUpExactlyFirstThenIgnoringLetterCase) {
  auto parser = Parse({{"metadata.json", Metadata({"a.txt", "Report.TXT"})},
                       {"A.txt", "upper"}, {"a.txt", "lower"}, {"report.txt", "report"}});
  const std::string folder = parser->ExtractFile("a.txt", -1);
  EXPECT_EQ(test::ReadFile(folder + "a.txt"), "lower");
  parser->ExtractFile("Report.TXT", -1);
  EXPECT_EQ(test::ReadFile(folder + "Report.TXT"), "report");
}

TEST_F(ZipGroupTest, AFileTheArchiveDoesNotHoldFailsWhenItIsAskedFor) {
  auto parser = Parse({{"metadata.json", Metadata({"gone.txt"})}});
  EXPECT_EQ(ExpectFailure([&] { parser->ExtractFile("gone.txt", -1); }),
            "Invalid ClientPrintJob: File gone.txt not found in PrintFileGroup");
}

struct TGroupFailure {
  const char* name;
  test::TZipEntries entries;
  std::string error;  // a text ending in "*" is a prefix
};

TEST_F(ZipGroupTest, BrokenGroupsFailAndLeaveNoJobFolder) {
  const std::vector<TGroupFailure> rows = {
      {"no_file_list", {{"a.txt", "alpha"}}, "Invalid ClientPrintJob: Invalid ZIP file"},
      {"file_list_in_a_folder", {{"sub/metadata.json", Metadata({"a.txt"})}}, "Invalid ClientPrintJob: Invalid ZIP file"},
      {"file_list_no_json", {{"metadata.json", "[{"}}, "[json.exception.parse_error*"},
      {"entry_without_copies", {{"metadata.json", R"([{"file_name": "a.txt"}])"}},
       "FileInfo invalid. Must have copies property and must be greater than 0"},
      {"entry_without_name", {{"metadata.json", R"([{"copies": 1}])"}}, "FileInfo invalid. Must have file_name property"},
  };
  for (const auto& row : rows) {
    const std::string error = ExpectFailure([&] { Parse(row.entries); });
    if (row.error.back() == '*')
      EXPECT_EQ(error.rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << row.name << ": " << error;
    else
      EXPECT_EQ(error, row.error) << row.name;
    EXPECT_TRUE(FilesOnDisk().empty()) << row.name;
  }
}

TEST_F(ZipGroupTest, NamesThatLeaveTheJobFolderAreRefusedAndNothingIsWrittenOutside) {
  const std::vector<std::string> names = {"../outside.txt", "../../outside.txt", "sub/../../outside.txt",
                                          "..\\outside.txt", (dir / "absolute.txt").string(), "sub/.."};
  for (const auto& name : names) {
    auto parser = Parse({{"metadata.json", Metadata({name})}, {name, "payload"}});
    const std::string error = ExpectFailure([&] { parser->ExtractFile(name, -1); });
    EXPECT_EQ(error.rfind("Invalid ClientPrintJob: Unsafe file name", 0), 0u) << name << ": " << error;
    const std::string job = std::filesystem::relative(parser->JobFolder(), dir.path()).string();
    EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{job + "/metadata.json"}) << name;
    parser->RemoveJobFolder();
  }
}

struct TUrlCase {
  const char* name;
  std::string urlFile;  // with PORT standing for the loopback server's port
  std::string error;    // empty: the file then holds `content`
  std::string content;
};

TEST_F(ZipGroupTest, UrlFilesAreDownloadedOverHttpOnlyAndOnlyASuccessCounts) {
  test::TLoopbackHttpServer server([](const test::TSeenRequest& request, std::size_t) {
    if (request.target == "/ok") return test::TReply{200, "downloaded page"};
    return test::TReply{404, "no such page"};
  });
  const std::string port = std::to_string(server.Port());
  const std::vector<TUrlCase> rows = {
      {"found", R"({"url": "http://127.0.0.1:PORT/ok"})", "", "downloaded page"},
      {"not_found", R"({"url": "http://127.0.0.1:PORT/missing"})",
       "Could not download http://127.0.0.1:PORT/missing: HTTP status 404"},
      {"refused", R"({"url": "http://127.0.0.1:1/ok"})", "Could not download http://127.0.0.1:1/ok: HTTP status 0"},
      {"file_scheme", R"({"url": "file:///etc/hostname"})",
       "Could not download file:///etc/hostname: only http and https URLs are allowed"},
      {"empty_url_prints_the_text", R"({"url": ""})", "", R"({"url": ""})"},
      {"url_of_another_kind", R"({"url": 5})", "", R"({"url": 5})"},
      {"empty_url_file", "", "", ""},
      {"not_an_object", R"(["http://127.0.0.1:PORT/ok"])", "Invalid ClientPrintJob: JSON data is invalid: not an object"},
      {"no_json", "{url", "[json.exception.parse_error*"},
  };
  auto withPort = [&](std::string text) {
    for (std::size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) text.replace(at, 4, port);
    return text;
  };
  for (const auto& row : rows) {
    auto parser = Parse({{"metadata.json", Metadata({"page.url"}, 4)}, {"page.url", withPort(row.urlFile)}});
    const auto& file = *parser->Files()[0];
    if (row.error.empty()) {
      const std::string folder = parser->ExtractFile(file.file_name, file.file_content_type);
      EXPECT_EQ(test::ReadFile(folder + "page.url"), withPort(row.content)) << row.name;
    } else {
      const std::string error = ExpectFailure([&] { parser->ExtractFile(file.file_name, file.file_content_type); });
      if (row.error.back() == '*')
        EXPECT_EQ(error.rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << row.name << ": " << error;
      else
        EXPECT_EQ(error, withPort(row.error)) << row.name;
    }
    parser->RemoveJobFolder();
  }
  EXPECT_EQ(server.Requests().size(), 2u) << "only the two http rows reach the server";
}

TEST_F(ZipGroupTest, AnUrlFileOfAnotherContentTypeIsLeftAsItIs) {
  const std::string text = R"({"url": "http://127.0.0.1:1/never"})";
  auto parser = Parse({{"metadata.json", Metadata({"page.url"}, 1)}, {"page.url", text}});
  EXPECT_EQ(test::ReadFile(parser->ExtractFile("page.url", 1) + "page.url"), text);
}

}  // namespace
}  // namespace kestrane
