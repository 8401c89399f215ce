/*
 * Maps media keywords to display names and familiar numeric ids through fixed tables, and falls
 * back to a name built from the keyword itself when a keyword is unlisted. It also respells
 * PPD-style keywords in lowercase hyphenated form, and numbers a display name so that it differs
 * from names already taken.
 */
#include "platform/cups/MediaNames.h"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>

namespace kestrane {

namespace {

// Each entry holds a keyword, its display name and its familiar numeric id.
constexpr TKnownName Papers[] = {
    {"na_letter_8.5x11in", "Letter", 1},
    {"na_ledger_11x17in", "Tabloid", 3},
    {"na_legal_8.5x14in", "Legal", 5},
    {"na_invoice_5.5x8.5in", "Statement", 6},
    {"na_executive_7.25x10.5in", "Executive", 7},
    {"iso_a3_297x420mm", "A3", 8},
    {"iso_a4_210x297mm", "A4", 9},
    {"iso_a5_148x210mm", "A5", 11},
    {"jis_b5_182x257mm", "B5 (JIS)", 13},
    {"na_foolscap_8.5x13in", "Folio", 14},
    {"na_number-10_4.125x9.5in", "Envelope #10", 20},
    {"iso_dl_110x220mm", "Envelope DL", 27},
    {"iso_c5_162x229mm", "Envelope C5", 28},
    {"iso_c6_114x162mm", "Envelope C6", 31},
    {"na_monarch_3.875x7.5in", "Envelope Monarch", 37},
    {"iso_a6_105x148mm", "A6", 70},
};

constexpr TKnownName Bins[] = {
    {"top", "Upper Tray", 1},
    {"bottom", "Lower Tray", 2},
    {"middle", "Middle Tray", 3},
    {"manual", "Manual Feed", 4},
    {"envelope", "Envelope Feed", 5},
    {"auto", "Automatically Select", 7},
    {"large-capacity", "Large Capacity", 11},
};

constexpr TKnownName MediaTypes[] = {
    {"stationery", "Plain Paper", 1},
    {"transparency", "Transparency", 2},
    {"photographic-glossy", "Glossy Photo", 3},
};

// Hyphens and underscores become spaces, and each word's first letter is uppercased while the rest
// is kept: "large-capacity" becomes "Large Capacity".
std::string Capitalised(std::string_view keyword) {
  std::string name;
  bool wordStart = true;
  for (char c : keyword) {
    if (c == '-' || c == '_') {
      name += ' ';
      wordStart = true;
    } else {
      name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStart = false;
    }
  }
  return name;
}

}  // namespace

// Matching is exact and case-sensitive; an unlisted keyword gives nullptr.
const TKnownName* FindKnownName(TMediaKind kind, std::string_view keyword) {
  auto find = [&](const auto& table) -> const TKnownName* {
    for (const auto& entry : table)
      if (entry.Keyword == keyword) return &entry;
    return nullptr;
  };
  switch (kind) {
    case TMediaKind::Paper:
      return find(Papers);
    case TMediaKind::Bin:
      return find(Bins);
    case TMediaKind::MediaType:
      return find(MediaTypes);
  }
  // Reached only for a kind outside the listed enumerators.
  return nullptr;
}

std::string FallbackName(TMediaKind kind, std::string_view keyword) {
  if (kind == TMediaKind::Paper) {
    // "class_name_size": "oe_square-photo_5x5in" -> "Square Photo 5x5in"
    const auto first = keyword.find('_');
    const auto last = keyword.rfind('_');
    // This needs two separate underscores: "iso_a4" has one, so it falls through and the whole
    // keyword becomes "Iso A4".
    if (first != std::string_view::npos && last > first)
      return Capitalised(keyword.substr(first + 1, last - first - 1)) + " " + std::string(keyword.substr(last + 1));
  }
  return Capitalised(keyword);
}

// For example, "A4Small" becomes "a-4-small".
std::string PwgSpelling(std::string_view ppdKeyword) {
  std::string out;
  char previous = 0;
  for (char c : ppdKeyword) {
    const auto u = static_cast<unsigned char>(c);
    const auto p = static_cast<unsigned char>(previous);
    if (!std::isalnum(u)) {
      if (!out.empty() && out.back() != '-') out += '-';
    } else {
      // A hyphen goes between a digit and a letter, and before an uppercase letter that follows a
      // lowercase one. Runs of other characters become one hyphen, and none is put at the start.
      const bool boundary = previous && std::isalnum(p) &&
                            ((std::isdigit(u) != 0) != (std::isdigit(p) != 0) || (std::isupper(u) && std::islower(p)));
      if (boundary && out.back() != '-') out += '-';
      out += static_cast<char>(std::tolower(u));
    }
    previous = c;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Names are compared without regard to case, and numbering starts at 2 on the original name: "A4"
// with "a4" and "A4 (2)" taken gives "A4 (3)".
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken) {
  auto used = [&](const std::string& candidate) {
    for (const auto& t : taken)
      if (strcasecmp(t.c_str(), candidate.c_str()) == 0) return true;
    return false;
  };
  std::string candidate = name;
  for (int n = 2; used(candidate); ++n) candidate = fmt::format("{} ({})", name, n);
  return candidate;
}

}  // namespace kestrane
