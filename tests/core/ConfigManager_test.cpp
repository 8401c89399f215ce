/*
 * Tests TConfigStore, which keeps named string values as attributes of a CONFIG element in an XML
 * file, and the process-wide TConfigManager built on it. Typed readers fall back to the default
 * they are given. Each write goes through to the file, so a freshly opened store sees it.
 * ProxyPass and VaultPassword are stored encrypted under an "enc1:" prefix. The failure cases are
 * covered as well: a malformed file throws on opening, a damaged secret reads as empty and logs
 * one warning, and a save that cannot finish keeps the old file and the old value.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <pugixml.hpp>

#include "CoreTestSupport.h"
#include "core/ConfigManager.h"
#include "core/EventLog.h"

namespace kestrane {
namespace {

// Each test gets a folder two levels below a fresh temporary folder, which the store has to create
// itself. The event log sits outside that folder, so it never shows among the folder's names.
class ConfigStoreTest : public testing::Test {
 protected:
  // Every call builds a new store over the same folder, so a store opened later reads only what
  // was saved to the file.
  std::unique_ptr<TConfigStore> Open() { return std::make_unique<TConfigStore>(folder, &events); }
  std::string FileBytes() const { return test::ReadFileBytes(file); }

  test::TempFolder temp;
  std::filesystem::path folder = temp.path() / "ulmex" / "kestrane";
  std::filesystem::path file = folder / "kestrane.config";
  TEventLog events{temp.path() / "events.jsonl", "kestrane1", false};
};

TEST_F(ConfigStoreTest, WithoutAFileReadersGetDefaultsAndNothingIsCreated) {
  auto store = Open();
  EXPECT_EQ(store->GetInteger("Port", 28503), 28503);
  EXPECT_EQ(store->GetString("UseSSL", "True"), "True");
  EXPECT_TRUE(store->GetBool("ProxyAutoDetect", true));
  EXPECT_EQ(store->GetString("ProxyPass", ""), "");
  store->Delete("ProxyHost");
  // Opening creates the folder, but reading or deleting absent keys writes no file.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(test::FolderNames(folder).empty());
}

TEST_F(ConfigStoreTest, FirstWriteCreatesAPrivateFileWithOneAttributeOnConfig) {
  Open()->SetString("Port", "8443");
  const auto bytes = FileBytes();
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(bytes.c_str()));
  const auto root = document.document_element();
  EXPECT_STREQ(root.name(), "CONFIG");
  EXPECT_STREQ(root.attribute("Port").value(), "8443");
  // A single set leaves exactly one attribute and no child elements on the root.
  EXPECT_EQ(std::distance(root.attributes_begin(), root.attributes_end()), 1);
  EXPECT_FALSE(root.first_child());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The file is private to its owner, mode 0600, and no temporary file is left beside it.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(test::FolderNames(folder), std::vector<std::string>{"kestrane.config"});
}

TEST_F(ConfigStoreTest, BooleanReaderAcceptsTrueAndFalseInAnyCase) {
  auto store = Open();
  struct Case {
    const char* text;
    std::optional<bool> value;  // nullopt: the reader's default
  };
  // Only true or false, in any letter case, are accepted; "yes", "1", an empty text and a leading
  // blank return the fallback. Each case is checked with both fallbacks, so a rejected text cannot
  // pass by luck.
  const Case cases[] = {{"True", true},      {"TRUE", true},  {"true", true}, {"False", false}, {"fALSE", false},
                        {"yes", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt}, {" true", std::nullopt}};
  for (const auto& c : cases) {
    store->SetString("Flag", c.text);
    for (const bool fallback : {false, true}) {
      EXPECT_EQ(store->GetBool("Flag", fallback), c.value.value_or(fallback)) << '"' << c.text << '"';
    }
  }
  store->SetBool("Flag", false);
  EXPECT_FALSE(store->GetBool("Flag", true));
  // SetBool writes the capitalised words "True" and "False".
  EXPECT_EQ(store->GetString("Flag", ""), "False");
  store->SetBool("Flag", true);
  EXPECT_EQ(store->GetString("Flag", ""), "True");
}

TEST_F(ConfigStoreTest, IntegerReaderTakesDecimalTextOnly) {
  auto store = Open();
  const std::pair<const char*, std::int32_t> cases[] = {
      {"8080", 8080}, {"-1", -1}, {"80a", 0}, {" 80", 0}, {"", 0}, {"2147483648", 0}, {"0x50", 0}};
  for (const auto& [text, value] : cases) {
    store->SetString("ProxyPort", text);
    EXPECT_EQ(store->GetInteger("ProxyPort", 0), value) << text;
  }
}

TEST_F(ConfigStoreTest, ValuesSurviveReopeningExactly) {
  // Values that need escaping in XML attributes, line breaks, tabs, edge blanks and an empty
  // string must all come back byte for byte after reopening.
  const std::pair<const char*, const char*> values[] = {
      {"Quotes", R"(a"b<c>&'d)"}, {"Break", "line\nbreak\r\nend"}, {"Tab", "\tx"},
      {"Blanks", "  spaced  "},   {"Utf8", "\xC3\xBC\xE2\x82\xAC"}, {"Empty", ""},
  };
  {
    // The inner scope destroys the first store before the reopen below.
    auto store = Open();
    for (const auto& [key, value] : values) store->SetString(key, value);
  }
  auto reopened = Open();
  for (const auto& [key, value] : values) EXPECT_EQ(reopened->GetString(key, "absent"), value) << key;
}

TEST_F(ConfigStoreTest, CommandLineOptionsSetDeleteOrLeaveAlone) {
  auto store = Open();
  store->SetString("ProxyAuth", "NTLM");
  struct Case {
    const char* value;
    bool applied;
    const char* after;
  };
  // An empty option returns false and leaves the value as it was; DELETE in any letter case
  // removes the key; any other text is stored. Each result is read through a new store, so it must
  // be on disk.
  const Case cases[] = {{"", false, "NTLM"}, {"BASIC", true, "BASIC"}, {"DELETE", true, "absent"},
                        {"delete", true, "absent"}, {"Digest", true, "Digest"}};
  for (const auto& c : cases) {
    EXPECT_EQ(store->ApplyOption("ProxyAuth", c.value), c.applied) << c.value;
    EXPECT_EQ(Open()->GetString("ProxyAuth", "absent"), c.after) << c.value;
  }
}

TEST_F(ConfigStoreTest, SecretsAreNeverInTheFileAndReadBackAfterReopening) {
  {
    auto store = Open();
    store->SetString("ProxyPass", "hunter2-proxy");
    store->SetString("VaultPassword", "vault-hunter2");
    store->SetString("ProxyUser", "plain-user");
  }
  const auto bytes = FileBytes();
  // Neither secret's clear text may appear in the file; ProxyPass is stored under the enc1:
  // prefix, while ProxyUser stays readable.
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("ProxyPass=\"enc1:"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("plain-user"), std::string::npos);
  auto store = Open();
  EXPECT_EQ(store->GetString("ProxyPass", ""), "hunter2-proxy");
  EXPECT_EQ(store->GetString("VaultPassword", ""), "vault-hunter2");
}

TEST_F(ConfigStoreTest, ClearSecretFromAnOlderFileReadsUnchanged) {
  std::filesystem::create_directories(folder);
  // A secret written without the prefix is returned exactly as written.
  test::WriteFileBytes(file, R"(<?xml version="1.0" encoding="UTF-8"?><CONFIG ProxyPass="legacy"/>)");
  EXPECT_EQ(Open()->GetString("ProxyPass", "x"), "legacy");
}

TEST_F(ConfigStoreTest, TamperedSecretReadsEmptyAndWarnsOnce) {
  Open()->SetString("ProxyPass", "hunter2");
  auto bytes = FileBytes();
  // Adding 8 lands three characters into the encoded body, past the five-character "enc1:" prefix;
  // that character is swapped for A or B, so it always changes.
  const auto at = bytes.find("enc1:") + 8;
  bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
  test::WriteFileBytes(file, bytes);

  auto store = Open();
  // A secret that fails to decrypt reads as empty, not as the default, and the second read adds no
  // second warning.
  EXPECT_EQ(store->GetString("ProxyPass", "default"), "");
  EXPECT_EQ(store->GetString("ProxyPass", "default"), "");
  const auto entries = TEventLog::ReadEntries(events.File());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, TEventType::Warning);
  EXPECT_NE(entries[0].message.find("ProxyPass"), std::string::npos) << entries[0].message;

  // Setting a new value replaces the damaged one.
  store->SetString("ProxyPass", "fresh");
  EXPECT_EQ(Open()->GetString("ProxyPass", ""), "fresh");
}

TEST_F(ConfigStoreTest, MalformedFileMakesOpeningFail) {
  std::filesystem::create_directories(folder);
  // An unclosed tag, non-XML text, an empty file, a mismatched closing tag and a root other than
  // CONFIG each make the constructor throw.
  for (const char* bytes : {"<CONFIG Port=\"1\"", "not xml at all", "", "<CONFIG></OTHER>", "<OTHER Port=\"1\"/>"}) {
    test::WriteFileBytes(file, bytes);
    EXPECT_THROW(Open(), EXmlReadError) << bytes;
  }
}

TEST_F(ConfigStoreTest, FailedSaveLeavesTheOldFileAndTheOldValue) {
  auto store = Open();
  store->SetString("ProxyHost", "proxy.example");
  const auto before = FileBytes();
  // As root a read-only mode stops nothing; a full disk does, in a child that may not grow files.
  const int status = test::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // Under a 16-byte file size limit the 4096-byte save fails. The store must raise the error
      // and keep the old value. This is checked inside the child, whose copy of the store is
      // separate from the parent's after the fork.
      store->SetString("ProxyHost", std::string(4096, 'h'));
      return 1;
    } catch (const std::filesystem::filesystem_error&) {
    }
    return store->GetString("ProxyHost", "") == "proxy.example" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // The file's bytes are unchanged and no temporary file is left.
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(test::FolderNames(folder), std::vector<std::string>{"kestrane.config"});
}

TEST(ConfigManager, OpensThePerUserFolderAndCreatesTheFileOnFirstWrite) {
  test::TempFolder temp;
  // With LOCALAPPDATA unset and XDG_DATA_HOME pointing at the temp folder, the per-user file lands
  // in ulmex/kestrane below it.
  test::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", temp.path().string());
  const auto file = temp.path() / "ulmex/kestrane/kestrane.config";
  TConfigManager::Init();
  EXPECT_EQ(TConfigManager::GetInteger("Port", 28503), 28503);
  // Init and a read create no file; the first SetString does, and it writes the secret encrypted.
  EXPECT_FALSE(std::filesystem::exists(file));
  TConfigManager::SetString("ProxyPass", "hunter2");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(test::ReadFileBytes(file).find("hunter2"), std::string::npos);
  EXPECT_EQ(TConfigManager::GetString("ProxyPass", ""), "hunter2");
  // ConfigKeys holds seven names, with ProxyPass in the fourth place.
  EXPECT_EQ(ConfigKeys.size(), 7u);
  EXPECT_EQ(ConfigKeys[3], "ProxyPass");
}

}  // namespace
}  // namespace kestrane
