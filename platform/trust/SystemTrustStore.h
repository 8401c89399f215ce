#pragma once
// The machine's own CA store, which system tools, curl and (through its policy) Firefox trust. The
// distribution family is told by its anchor folder; our authority is one file of fixed name in it, so a
// renewed authority replaces the old one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust/TrustPaths.h"

namespace kestrane {

struct TSystemTrustStore {
  std::string family;                // "debian", "fedora", "arch"
  std::filesystem::path anchorFile;  // where the authority's PEM goes
  std::vector<std::string> refresh;  // the command that rebuilds the store
  std::filesystem::path bundle;      // the file the refresh writes, which the store's users read
};

// Throws ETrustStore when the machine has none of the known stores. `internalName` names the file
// (Debian: /usr/local/share/ca-certificates/<name>/<name>_ca.crt).
TSystemTrustStore DetectSystemTrustStore(const TTrustPaths& paths, std::string_view internalName);

// Writes the PEM to the anchor file (0644), runs the store's refresh command and checks that the bundle
// then holds the authority: refresh tools have been seen to exit 0 without doing anything (an option an
// older release does not know prints the usage). Throws ETrustStore naming the store when the bundle
// lacks it, EChildProcess when the refresh fails. Needs root.
void InstallCAInSystemStore(const TTrustPaths& paths, std::string_view internalName, std::string_view caPem);

// Whether `bundle` (concatenated PEM certificates) holds `caPem`, compared without line breaks so a
// store that wraps its lines differently still matches.
bool BundleHoldsCertificate(std::string_view bundle, std::string_view caPem);

}  // namespace kestrane
