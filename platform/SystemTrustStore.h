#pragma once
// The machine's own CA store, which system tools, curl and (through its policy) Firefox trust. The
// distribution family is told by its anchor folder; our authority is one file of fixed name in it, so a
// renewed authority replaces the old one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TrustPaths.h"

namespace kestrane {

struct TSystemTrustStore {
  std::string family;                // "debian", "fedora", "arch"
  std::filesystem::path anchorFile;  // where the authority's PEM goes
  std::vector<std::string> refresh;  // the command that rebuilds the store
};

// Throws ETrustStore when the machine has none of the known stores. `internalName` names the file
// (Debian: /usr/local/share/ca-certificates/<name>/<name>_ca.crt).
TSystemTrustStore DetectSystemTrustStore(const TTrustPaths& paths, std::string_view internalName);

// Writes the PEM to the anchor file (0644) and runs the store's refresh command. Needs root.
void InstallCAInSystemStore(const TTrustPaths& paths, std::string_view internalName, std::string_view caPem);

}  // namespace kestrane
