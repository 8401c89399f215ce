/*
 * Reads PPD text without libcups: the file is split into lines, each line is parsed into main
 * keyword, option, translation and value, and each public reader keeps the lines it wants.
 * Manufacturer and choice texts are converted to UTF-8, while default keywords are returned as
 * written. Each reader scans the whole file and keeps the first match it needs.
 */
#include "platform/cups/PpdText.h"

#include <cstdlib>

#include "core/Utf8.h"

namespace kestrane {

namespace {

// PPDs are mostly ISOLatin1; a text that is not already UTF-8 is taken as Latin-1.
std::string ToUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte of 0x80 or more is taken as Latin-1 and becomes two UTF-8 bytes: 0xE9 gives
      // 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct TPpdLine {
  std::string_view Main;    // "PageSize"
  std::string_view Option;  // "A4"
  std::string_view Text;    // "A4" after "/"
  std::string_view Value;   // the quoted or plain value, quotes removed
};

// "*Main Option/Text: value"; lines that do not have this shape give an empty Main.
TPpdLine ParseLine(std::string_view line) {
  TPpdLine parsed;
  // "*%" starts a PPD comment; such lines, and lines not starting with '*', keep Main empty, so no
  // reader matches them.
  if (line.size() < 2 || line[0] != '*' || line[1] == '%') return parsed;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return parsed;
  std::string_view head = line.substr(1, colon - 1);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
  // Quotes are removed only when the value both starts and ends with one, so the first line of a
  // value that runs over several lines keeps its opening quote.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  const auto space = head.find_first_of(" \t");
  // Without a space, substr(0, npos) keeps the whole head as Main and Option stays empty, as for
  // "*DefaultPageSize: A4".
  parsed.Main = head.substr(0, space);
  if (space != std::string_view::npos) {
    std::string_view option = head.substr(space + 1);
    const auto slash = option.find('/');
    parsed.Option = option.substr(0, slash);
    // Without a slash the text is the option keyword itself, so every choice has a name to show.
    parsed.Text = slash == std::string_view::npos ? parsed.Option : option.substr(slash + 1);
  }
  parsed.Value = value;
  return parsed;
}

template <typename Visit>
void ForEachLine(std::string_view ppd, Visit visit) {
  while (!ppd.empty()) {
    // A final line without '\n' is still visited; a trailing '\n' leaves an empty view, which ends
    // the loop.
    const auto end = ppd.find('\n');
    visit(ParseLine(ppd.substr(0, end)));
    if (end == std::string_view::npos) break;
    ppd.remove_prefix(end + 1);
  }
}

}  // namespace

std::string PpdManufacturer(std::string_view ppd) {
  std::string manufacturer;
  ForEachLine(ppd, [&](const TPpdLine& line) {
    // Only a *Manufacturer line without an option counts, and the first one wins.
    if (manufacturer.empty() && line.Main == "Manufacturer" && line.Option.empty()) manufacturer = ToUtf8(line.Value);
  });
  return manufacturer;
}

std::string PpdDefault(std::string_view ppd, std::string_view option) {
  std::string found;
  // For "PageSize" this looks for a line like "*DefaultPageSize: A4" and gives "A4".
  const std::string main = "Default" + std::string(option);
  ForEachLine(ppd, [&](const TPpdLine& line) {
    if (found.empty() && line.Main == main && line.Option.empty()) found = std::string(line.Value);
  });
  return found;
}

std::vector<TPpdChoice> PpdChoices(std::string_view ppd, std::string_view option) {
  std::vector<TPpdChoice> choices;
  std::vector<std::pair<std::string, std::pair<double, double>>> dimensions;
  ForEachLine(ppd, [&](const TPpdLine& line) {
    // Only lines with an option keyword are choices or dimensions; this also skips
    // "*DefaultPageSize".
    if (line.Option.empty()) return;
    if (line.Main == option) {
      choices.push_back({std::string(line.Option), ToUtf8(line.Text), 0, 0});
    } else if (option == "PageSize" && line.Main == "PaperDimension") {
      const std::string value(line.Value);
      char* rest = nullptr;
      // For a value "612 792", strtod reads the width 612 and leaves `rest` after it, where the
      // second call reads the length 792.
      const double width = std::strtod(value.c_str(), &rest);
      const double length = std::strtod(rest, nullptr);
      dimensions.push_back({std::string(line.Option), {width, length}});
    }
  });
  // Matching after the scan means the order of choices and dimensions in the file does not matter;
  // when a keyword has several dimension lines, the last one wins.
  for (auto& choice : choices) {
    for (const auto& [keyword, size] : dimensions) {
      if (keyword == choice.Keyword) {
        choice.Width = size.first;
        choice.Length = size.second;
      }
    }
  }
  return choices;
}

}  // namespace kestrane
