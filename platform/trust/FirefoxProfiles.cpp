/*
 * Finds the Firefox profile folders in a home folder that hold cert9.db and imports a CA into each
 * one. For each base folder, candidates come first from the paths in profiles.ini and then from
 * every subfolder. FirefoxProfileDatabases drops duplicates by canonical path and stops at
 * kMaxProfiles. ImportCAIntoFirefoxProfiles runs the NSS import on each profile and records a
 * failing profile instead of stopping.
 */
#include "platform/trust/FirefoxProfiles.h"

#include <algorithm>

#include "platform/system/SmallFile.h"
#include "platform/trust/NssTrustStore.h"

namespace kestrane {

namespace {

// profiles.ini is a few lines per profile; a huge one is not read whole.
constexpr std::size_t kMaxProfilesIni = 256 * 1024;
// Each profile costs a few certutil runs at every start.
constexpr std::size_t kMaxProfiles = 64;

// Only cert9.db counts here, whereas HasNssDatabase also accepts cert8.db.
bool HasProfileDatabase(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "cert9.db", error);
}

// Strips spaces and tabs at both ends and a CR at the end, so CRLF files parse like LF ones.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The Path= of every [Profile...] section and the Default= of every [Install...] section.
std::vector<std::filesystem::path> ProfilesIniFolders(const std::filesystem::path& base) {
  std::string text;
  // With no readable profiles.ini there are no candidates from it; the folder scan still runs.
  if (!ReadSmallFile(base / "profiles.ini", kMaxProfilesIni, text)) return {};
  struct TSection {
    std::string path;
    bool relative = true;
  };
  std::vector<TSection> sections;
  bool inProfile = false;
  bool inInstall = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) {
      // Any header resets both flags, so keys in other sections such as [General] are ignored;
      // each Profile or Install header opens a section even if it never gets a Path.
      inProfile = line.starts_with("[Profile");
      inInstall = line.starts_with("[Install");
      if (inProfile || inInstall) sections.emplace_back();
      continue;
    }
    if (!inProfile && !inInstall) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    // A later key in the same section overwrites the earlier one.
    if ((inProfile && key == "Path") || (inInstall && key == "Default")) sections.back().path = value;
    // Only "0" turns relative off; Install sections keep relative true, so a relative Default is
    // joined to base.
    if (inProfile && key == "IsRelative") sections.back().relative = value != "0";
  }
  std::vector<std::filesystem::path> folders;
  for (const TSection& section : sections) {
    if (section.path.empty()) continue;
    const std::filesystem::path path(section.path);
    // Path=abc.default with IsRelative=1 gives <base>/abc.default; an absolute Path is kept as is
    // whatever IsRelative says.
    folders.push_back(section.relative && path.is_relative() ? base / path : path);
  }
  return folders;
}

std::vector<std::filesystem::path> FoldersBelow(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  // A missing or unreadable base only sets the error and yields no folders; it does not throw.
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    std::error_code ignored;
    if (entry.is_directory(ignored)) folders.push_back(entry.path());
  }
  // Sorting keeps the order stable between runs, which decides which profiles fit under the cap.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

std::vector<std::filesystem::path> FirefoxProfileDatabases(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> found;
  std::vector<std::filesystem::path> seen;
  // Older releases keep their profiles under ~/.mozilla, newer ones (ESR among them) under ~/.config.
  for (const char* name : {".mozilla/firefox", ".mozilla/firefox-esr", ".config/mozilla/firefox"}) {
    const auto base = home / name;
    std::vector<std::filesystem::path> candidates = ProfilesIniFolders(base);
    for (auto& folder : FoldersBelow(base)) candidates.push_back(std::move(folder));
    for (const auto& folder : candidates) {
      // The cap counts profiles found across all three bases and is checked before each candidate.
      if (found.size() == kMaxProfiles) return found;
      std::error_code error;
      const auto same = std::filesystem::weakly_canonical(folder, error);
      const auto& key = error ? folder : same;
      // A profile named in profiles.ini and found again by the scan resolves to one key, so it is
      // listed once, at its ini position.
      if (std::find(seen.begin(), seen.end(), key) != seen.end() || !HasProfileDatabase(folder)) continue;
      seen.push_back(key);
      found.push_back(folder);
    }
  }
  return found;
}

TFirefoxImport ImportCAIntoFirefoxProfiles(const std::filesystem::path& home, std::string_view caPem,
                                           const std::string& nickname) {
  TFirefoxImport result;
  for (const auto& folder : FirefoxProfileDatabases(home)) {
    try {
      ImportCAIntoNssFolder(folder, caPem, nickname);
      ++result.trusted;
    } catch (const std::exception& error) {
      // Recorded as "<folder>: <reason>"; the loop goes on with the next profile.
      result.failures.push_back(folder.string() + ": " + error.what());
    }
  }
  return result;
}

}  // namespace kestrane
