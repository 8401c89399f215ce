/*
 * Builds the per-user paths of the authority's copy, the server certificate's copy and the "san"
 * file, all below the user data folder the caller passes. File names are the application's
 * internal name in lower case plus a suffix. Reading the "san" file creates it when missing, and a
 * certificate copy is rewritten only when its PEM text differs.
 */
#include "server/certificates/CertificateFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/AppIdentity.h"
#include "core/AtomicFile.h"
#include "core/Exceptions.h"
#include "platform/system/FolderTree.h"
#include "platform/system/SmallFile.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/ServerNames.h"

namespace kestrane {

namespace {

// Upper bound handed to ReadSmallFile for the "san" file; a failed read throws below.
constexpr std::size_t kMaxSanFileSize = 64 * 1024;

// Lowers only ASCII letters, so "AbC" becomes "abc" and every other byte is kept as it is.
std::string LowerInternalName() {
  std::string name = InternalName;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

std::string GetCACopyFileName() { return LowerInternalName() + "_ca.cer"; }
std::string GetServerCertFileName() { return LowerInternalName() + "_server.cer"; }

std::filesystem::path GetCAFolder(const std::filesystem::path& userDataFolder) { return userDataFolder / "ca"; }
std::filesystem::path GetCACopyPath(const std::filesystem::path& userDataFolder) {
  return GetCAFolder(userDataFolder) / GetCACopyFileName();
}
std::filesystem::path GetTempFolder(const std::filesystem::path& userDataFolder) { return userDataFolder / "tmp"; }
std::filesystem::path GetServerCertCopyPath(const std::filesystem::path& userDataFolder) {
  return GetTempFolder(userDataFolder) / GetServerCertFileName();
}
std::filesystem::path GetSanFilePath(const std::filesystem::path& userDataFolder) { return userDataFolder / "san"; }

std::vector<std::string> ReadSanFile(const std::filesystem::path& userDataFolder) {
  const auto path = GetSanFilePath(userDataFolder);
  // The folder must exist before O_CREAT can make the file; O_NOFOLLOW makes the open fail when
  // the last part of the path is a symbolic link.
  CreateFolderTree(userDataFolder, 0700);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Exception("Cannot open file " + path.string() + ": " + std::strerror(errno));
  ::close(fd);
  // The descriptor served only to create the file; the text is read again by path.
  std::string text;
  if (!ReadSmallFile(path, kMaxSanFileSize, text))
    throw Exception("Cannot read file " + path.string() + ": " + std::strerror(errno));
  return ParseSanLines(text);
}

void WriteCertificateCopy(const std::filesystem::path& path, X509* cert) {
  const std::string pem = CertificateToPem(cert);
  // Every start writes the authority's copy; a copy that already holds it is left alone, since the
  // atomic write's two fsyncs are a large part of a start on a busy disk.
  std::string present;
  // The limit one past the PEM's length means a longer file can never compare equal; a failed or
  // differing read simply falls through to rewriting the copy.
  if (ReadSmallFile(path, pem.size() + 1, present) && present == pem) return;
  CreateFolderTree(path.parent_path(), 0700);
  WriteFileAtomically(path, pem, 0644);
}

}  // namespace kestrane
