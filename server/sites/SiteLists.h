#pragma once
// The two per-user site lists that decide which pages and devices may use the agent. The lists live
// only in their files, in the folder the caller names (the per-user data folder); every lookup reads
// them again, so edits by the settings window or another instance count at the next lookup.
// Called on the GUI thread only.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"

namespace kestrane {

enum TSiteStatus { siteUnknown = 0, siteAllowed = 1, siteBlocked = 2 };

inline constexpr std::string_view AllowListFileName = "allow_list";
inline constexpr std::string_view BlockListFileName = "block_list";
// Earlier names of the two files, taken over once.
inline constexpr std::string_view OldAllowListFileName = "white_list";
inline constexpr std::string_view OldBlockListFileName = "black_list";

// A site list that cannot be read or written, or a site that cannot be stored as one line.
class ESiteListError : public Exception {
 public:
  using Exception::Exception;
};

// The lines of a list file: CR LF, LF and CR all end a line, a leading UTF-8 byte-order mark is dropped,
// nothing is trimmed. Throws ESiteListError.
std::vector<std::string> ReadSiteList(const std::filesystem::path& file);

// Replaces the file with the lines, each ended by CR LF, as UTF-8 without a byte-order mark. A file the
// user made read-only is refused rather than replaced. Throws ESiteListError.
void WriteSiteList(const std::filesystem::path& file, const std::vector<std::string>& lines);

// Fills a missing "allow_list" / "block_list" from its earlier name, then creates what is still missing,
// empty. The earlier files stay where they are.
void MigrateSiteLists(const std::filesystem::path& folder);

// Allowed, blocked or in neither list; a list that cannot be read counts as in neither.
TSiteStatus GetSiteStatus(const std::filesystem::path& folder, std::string_view value);

// Appends the site, as given, as one more line of the allow list (allowed) or the block list. A site
// holding CR, LF or NUL is refused: it would turn into other entries than the one asked for.
void AddSiteToList(const std::filesystem::path& folder, std::string_view site, bool allowed);

}  // namespace kestrane
