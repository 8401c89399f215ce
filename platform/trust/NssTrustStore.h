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

}  // namespace kestrane
