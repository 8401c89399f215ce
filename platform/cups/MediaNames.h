#pragma once
// Stable display names and ids for the spooler's PWG keywords. Pages send the names back, so they must
// not change with the locale or the libcups version; the ids are the familiar paper, bin and media
// numbers where one exists, 257 and up (in list order) for the rest.

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// The custom-size entry of a paper list, and the first id of sizes without a familiar number.
inline constexpr int CustomPaperId = 256;
inline constexpr int FirstOtherId = 257;

struct TKnownName {
  std::string_view Keyword;
  std::string_view Name;
  int Id;
};

enum class TMediaKind { Paper, Bin, MediaType };

// The table entry of a keyword, or nullptr.
const TKnownName* FindKnownName(TMediaKind kind, std::string_view keyword);

// A readable name for a keyword that neither the table nor the PPD names ("tray-1" -> "Tray 1").
std::string FallbackName(TMediaKind kind, std::string_view keyword);

// A PPD keyword in the spooler's PWG spelling ("Tray1" -> "tray-1", "PhotoGlossy" -> "photo-glossy").
std::string PwgSpelling(std::string_view ppdKeyword);

// Makes `name` unique among `taken` (case-insensitive) by appending " (2)", " (3)"...
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken);

}  // namespace kestrane
