#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/UITexts.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

class UITextsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUITexts(); }
  void TearDown() override { ResetUITexts(); }
  test::TempDir dir;
};

TEST_F(UITextsTest, WithoutLanguageFileThePortTextsTakeThePort) {
  LoadUITexts("xx", dir.path());
  EXPECT_EQ(FormatPortText(sysMenuWSSPort, 28503), "WSS Port: 28503");
  EXPECT_EQ(FormatPortText(sysMenuWSSWaiting, 28503), "WSS is waiting for port 28503 to be ready...");
  EXPECT_EQ(sysMenuQuit, "Quit");
  EXPECT_FALSE(IsRightToLeft);
}

TEST_F(UITextsTest, HebrewWithoutFileStaysLeftToRightAndWithAnEmptyFileTurnsRightToLeft) {
  LoadUITexts("he", dir.path());
  EXPECT_FALSE(IsRightToLeft);
  dir.Write("lmrq_ui.he.json", "{}");
  LoadUITexts("he", dir.path());
  EXPECT_TRUE(IsRightToLeft);
}

TEST_F(UITextsTest, OneMemberChangesOnlyItsText) {
  dir.Write("lmrq_ui.de.json", R"({"main": {"sysMenuQuit": "Beenden"}})");
  LoadUITexts("de", dir.path());
  EXPECT_EQ(sysMenuQuit, "Beenden");
  EXPECT_EQ(sysMenuAbout, "About");
  EXPECT_EQ(lblProxyHost, "Host");
  EXPECT_FALSE(IsRightToLeft);
}

TEST_F(UITextsTest, NestedGroupsNumbersAndDottedNames) {
  dir.Write("lmrq_ui.nl.json", R"({
    "main": {"sysMenuWSSPort": "Poort [PORT] / [PORT]", "sysMenuVersion": 2},
    "settings": {"msgInvalidURL": "Ongeldig:", "tabProxy": {"lblProxyHost": "Server"},
                 "tabProxy.lblProxyPort": "never found"},
    "settings.tabProxy": {"lblProxyUser": "never found either"}
  })");
  LoadUITexts("nl", dir.path());
  EXPECT_EQ(FormatPortText(sysMenuWSSPort, 7), "Poort 7 / 7");
  EXPECT_EQ(sysMenuVersion, "2");
  EXPECT_EQ(msgInvalidURL, "Ongeldig:");
  EXPECT_EQ(lblProxyHost, "Server");
  EXPECT_EQ(lblProxyPort, "Port");
  EXPECT_EQ(lblProxyUser, "Username");
}

TEST_F(UITextsTest, APortTextWithoutPlaceholderShowsNoPort) {
  dir.Write("lmrq_ui.fr.json", R"({"main": {"sysMenuWSSPort": "Port WSS"}})");
  LoadUITexts("fr", dir.path());
  EXPECT_EQ(FormatPortText(sysMenuWSSPort, 28503), "Port WSS");
}

TEST_F(UITextsTest, FormatDirectivesFromTheFileAreNotInterpreted) {
  dir.Write("lmrq_ui.fr.json", R"({"main": {"sysMenuWSSWaiting": "%d%n%x [PORT]"}})");
  LoadUITexts("fr", dir.path());
  EXPECT_EQ(FormatPortText(sysMenuWSSWaiting, 80), "%d%n%x 80");
}

TEST_F(UITextsTest, InvalidFilesRaiseTheJsonErrorAndKeepEarlierTexts) {
  dir.Write("lmrq_ui.aa.json", "{not json");
  EXPECT_THROW(LoadUITexts("aa", dir.path()), nlohmann::json::exception);

  dir.Write("lmrq_ui.bb.json", R"({"main": {"sysMenuAbout": "Over", "sysMenuSettings": {"x": 1}}})");
  EXPECT_THROW(LoadUITexts("bb", dir.path()), nlohmann::json::exception);
  EXPECT_EQ(sysMenuAbout, "Over");
  EXPECT_EQ(sysMenuSettings, "Settings...");

  dir.Write("lmrq_ui.cc.json", R"({"main": {"sysMenuQuit": null}})");
  EXPECT_THROW(LoadUITexts("cc", dir.path()), nlohmann::json::exception);
}

TEST_F(UITextsTest, AnEmptyLanguageLooksForTheDoubleDotName) {
  EXPECT_EQ(LanguageFilePath(dir.path(), "").filename(), "lmrq_ui..json");
  dir.Write("lmrq_ui..json", R"({"main": {"sysMenuQuit": "Q"}})");
  LoadUITexts("", dir.path());
  EXPECT_EQ(sysMenuQuit, "Q");
}

struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* language;
  friend void PrintTo(const LocaleCase& row, std::ostream* os) { *os << testing::PrintToString(row.lcAll); }
};

class GetLanguageTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];

  static void Set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
};

TEST_P(GetLanguageTest, ReadsTheLocaleVariablesInOrder) {
  const auto& row = GetParam();
  Set("LC_ALL", row.lcAll);
  Set("LC_MESSAGES", row.lcMessages);
  Set("LANG", row.lang);
  EXPECT_EQ(GetLanguage(), row.language);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetLanguageTest,
    ::testing::Values(LocaleCase{nullptr, nullptr, "de_DE.UTF-8", "de"}, LocaleCase{"fr_FR", nullptr, "de_DE", "fr"},
                      LocaleCase{"C", "nl_NL.UTF-8", "de_DE", "nl"}, LocaleCase{"POSIX", "C.UTF-8", "he_IL", "he"},
                      LocaleCase{nullptr, nullptr, "ja_JP.UTF-8", "jp"}, LocaleCase{nullptr, nullptr, "zh_CN", "ch"},
                      LocaleCase{nullptr, nullptr, "id_ID", "in"}, LocaleCase{nullptr, nullptr, "nb_NO", "no"},
                      LocaleCase{nullptr, nullptr, "nn_NO", "no"}, LocaleCase{nullptr, nullptr, "EN_US", "en"},
                      LocaleCase{nullptr, nullptr, "sr@latin", "sr"}, LocaleCase{nullptr, nullptr, "C", ""},
                      LocaleCase{nullptr, nullptr, nullptr, ""}, LocaleCase{"", "", "pt_BR", "pt"}));

}  // namespace
}  // namespace kestrane
