#pragma once
// Chromium on Linux does not read the system store; it trusts authorities in the user's NSS database.
// Each user's instance imports the authority there itself (no administrator needed).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/trust/TrustPaths.h"

namespace kestrane {

// $HOME/.pki/nssdb; $HOME/.local/share/pki/nssdb when only that one holds a database.
std::filesystem::path NssDatabaseFolder(const std::filesystem::path& home);

// Makes `caPem` the one certificate under `nickname`, trusted "C,," (an authority for TLS servers),
// creating the database (empty password) when there is none. Older certificates of that nickname are
// deleted. Throws ETrustStore or EChildProcess (certutil missing or failing).
void ImportCAIntoNssDatabase(const std::filesystem::path& home, std::string_view caPem, const std::string& nickname);

// The same for the database that already exists in `folder` (a browser profile): never creates one.
// The same certificate kept under another nickname (imported by hand) stays the one entry.
void ImportCAIntoNssFolder(const std::filesystem::path& folder, std::string_view caPem, const std::string& nickname);

// Whether `folder` holds an NSS database (cert9.db or the older cert8.db).
bool HasNssDatabase(const std::filesystem::path& folder);

}  // namespace kestrane
