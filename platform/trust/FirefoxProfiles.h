#pragma once
// Firefox keeps its own NSS database in each profile and on Linux does not read the system store, so
// a Firefox installed after the administrator's one-time install would never trust the authority.
// Each user's instance imports it into every profile database that exists, as the user.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// The profile folders under ~/.mozilla/firefox, ~/.mozilla/firefox-esr and ~/.config/mozilla/firefox
// that hold a database
// (cert9.db): those profiles.ini names (relative or absolute) and the folders directly below, each
// once, in a stable order. A profile Firefox has not started yet has no database and is not listed.
std::vector<std::filesystem::path> FirefoxProfileDatabases(const std::filesystem::path& home);

struct TFirefoxImport {
  int trusted = 0;                    // profiles that trust the authority now
  std::vector<std::string> failures;  // one line per profile that could not be changed, with the reason
};

// ImportCAIntoNssFolder for every profile of FirefoxProfileDatabases; a failing profile (locked by a
// primary password, certutil missing) does not keep the others from being done.
TFirefoxImport ImportCAIntoFirefoxProfiles(const std::filesystem::path& home, std::string_view caPem,
                                           const std::string& nickname);

}  // namespace kestrane
