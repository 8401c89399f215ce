#pragma once
// Where the per-user copies of the certificates and the "san" file live, below the per-user data
// folder that the caller passes in.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/certificates/Certificate.h"

namespace kestrane {

std::string GetCACopyFileName();      // "<internal name>_ca.cer"
std::string GetServerCertFileName();  // "<internal name>_server.cer"
std::filesystem::path GetCAFolder(const std::filesystem::path& userDataFolder);
std::filesystem::path GetCACopyPath(const std::filesystem::path& userDataFolder);
std::filesystem::path GetTempFolder(const std::filesystem::path& userDataFolder);
std::filesystem::path GetServerCertCopyPath(const std::filesystem::path& userDataFolder);
std::filesystem::path GetSanFilePath(const std::filesystem::path& userDataFolder);

// The usable entries of the "san" file; a missing file is created empty. The settings window writes
// it, so only a bounded amount is read.
std::vector<std::string> ReadSanFile(const std::filesystem::path& userDataFolder);

// Writes the PEM of `cert` (no key) to `path`, creating its folder (0700) when missing. Throws
// kestrane::Exception with the system's error text.
void WriteCertificateCopy(const std::filesystem::path& path, X509* cert);

}  // namespace kestrane
