#pragma once
// Interface texts shown by the tray menu and the windows: English defaults, replaced at start-up from
// the user's language file. Written only by LoadUITexts on the GUI thread, then only read.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/UITextTable.h"

namespace kestrane {

#define KESTRANE_DECLARE_UI_TEXT(group, key, text) extern std::string key;
KESTRANE_UI_TEXTS(KESTRANE_DECLARE_UI_TEXT)
#undef KESTRANE_DECLARE_UI_TEXT

extern bool IsRightToLeft;

// The user's two-letter language from LC_ALL, LC_MESSAGES or LANG (C and POSIX skipped), with the
// codes the language files have always used where they differ from ISO ("jp", "ch", "in", "no").
// Empty when no locale is set.
std::string GetLanguage();

// The folder of the language files: "langs" beside the executable.
std::filesystem::path LanguageFolder();

// <folder>/lmrq_ui.<language>.json
std::filesystem::path LanguageFilePath(const std::filesystem::path& folder, std::string_view language);

// Replaces the texts from the language file of that language in `folder` (default: LanguageFolder()).
// A missing file keeps the defaults. Invalid JSON or a member that is an object, array or null throws
// the JSON library's error; texts set before it keep their new values.
void LoadUITexts(std::string_view language);
void LoadUITexts(std::string_view language, const std::filesystem::path& folder);

// Puts back every English default and left-to-right layout (tests and re-loading).
void ResetUITexts();

// Fills the "%s" of a port text (sysMenuWSSPort, sysMenuWSSWaiting) with the port. The text may come
// from a language file, so it is never used as a format string.
std::string FormatPortText(std::string_view text, int port);

}  // namespace kestrane
