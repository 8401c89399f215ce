/*
 * Defines one string per table row, holding its English default, and an entry table that links
 * each row's dotted language-file name to that string. LoadUITexts reads the JSON file, walks the
 * table in order and overwrites each text whose path is present. ResetUITexts writes the defaults
 * back from the same table. After loading, or when no file exists, the two port texts have
 * "[PORT]" turned into "%s", which FormatPortText then fills.
 */
#include "core/UITexts.h"
#include "core/TextUtils.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrane {

#define KESTRANE_DEFINE_UI_TEXT(group, key, text) std::string key = text;
KESTRANE_UI_TEXTS(KESTRANE_DEFINE_UI_TEXT)
#undef KESTRANE_DEFINE_UI_TEXT

bool IsRightToLeft = false;

namespace {

struct TextEntry {
  const char* group;
  const char* key;
  const char* english;
  std::string* text;
};

const std::array kTexts = {
#define KESTRANE_UI_TEXT_ENTRY(group, key, text) TextEntry{group, #key, text, &key},
    KESTRANE_UI_TEXTS(KESTRANE_UI_TEXT_ENTRY)
#undef KESTRANE_UI_TEXT_ENTRY
};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so replaced text is never scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void UsePortPlaceholders() {
  ReplaceAll(sysMenuWSSPort, "[PORT]", "%s");
  ReplaceAll(sysMenuWSSWaiting, "[PORT]", "%s");
}

// Looks a dotted path up member by member; a member whose own name holds a dot is never found.
const nlohmann::json* Find(const nlohmann::json& root, std::string_view path) {
  const nlohmann::json* node = &root;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string name(path.substr(0, dot));
    if (!node->is_object()) return nullptr;
    const auto it = node->find(name);
    if (it == node->end()) return nullptr;
    node = &*it;
    // For "settings.tabProxy.lblProxyHost" this steps into settings, then into tabProxy, then
    // takes lblProxyHost.
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return node;
}

std::string TextOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number or boolean becomes its JSON text: 3 gives "3" and true gives "true".
  if (value.is_number() || value.is_boolean()) return value.dump();
  // Objects, arrays and null are not texts: the JSON library's own type error.
  return value.get<std::string>();
}

std::string LanguageFromLocale(std::string_view locale) {
  const auto cut = locale.find_first_of("_.@");
  std::string code = LowerAscii(locale.substr(0, cut));
  // Only the part before '_', '.' or '@' is kept, cut to two letters: "zh_CN.UTF-8" gives "zh",
  // which the table below then maps to "ch".
  if (code.size() > 2) code.resize(2);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLegacy = {{
      {"ja", "jp"}, {"zh", "ch"}, {"id", "in"}, {"nb", "no"}, {"nn", "no"}}};
  for (const auto& [iso, legacy] : kLegacy)
    if (code == iso) return std::string(legacy);
  return code;
}

}  // namespace

std::string GetLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view locale(value);
    // The first variable set to a real locale wins; one that is set but is C or POSIX falls
    // through to the next variable.
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) continue;
    return LanguageFromLocale(locale);
  }
  return {};
}

std::filesystem::path LanguageFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When /proc/self/exe cannot be read, the folder is looked for under the working directory.
  return (error ? std::filesystem::current_path() : exe.parent_path()) / "langs";
}

std::filesystem::path LanguageFilePath(const std::filesystem::path& folder, std::string_view language) {
  return folder / ("lmrq_ui." + std::string(language) + ".json");
}

void LoadUITexts(std::string_view language) { LoadUITexts(language, LanguageFolder()); }

void LoadUITexts(std::string_view language, const std::filesystem::path& folder) {
  const auto path = LanguageFilePath(folder, language);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    UsePortPlaceholders();
    return;
  }
  // Set only when the file exists, so a missing file leaves the direction as it was.
  IsRightToLeft = language == "he" || language == "ar";

  std::ifstream file(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto root = nlohmann::json::parse(content);

  for (const auto& entry : kTexts) {
    const std::string dotted = std::string(entry.group) + entry.key;
    // Members missing from the file keep the text they had, whether the default or one from an
    // earlier load.
    if (const auto* found = Find(root, dotted)) *entry.text = TextOf(*found);
    // Both port texts are converted whether or not the file gave them.
    if (entry.text == &sysMenuWSSPort || entry.text == &sysMenuWSSWaiting) ReplaceAll(*entry.text, "[PORT]", "%s");
  }
}

void ResetUITexts() {
  for (const auto& entry : kTexts) *entry.text = entry.english;
  IsRightToLeft = false;
}

std::string FormatPortText(std::string_view text, int port) {
  std::string result(text);
  // "WSS Port: %s" with 8443 gives "WSS Port: 8443".
  ReplaceAll(result, "%s", std::to_string(port));
  return result;
}

}  // namespace kestrane
