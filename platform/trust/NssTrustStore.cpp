/*
 * Puts a CA into an NSS database by running certutil. ImportCAIntoNssDatabase picks or creates the
 * user's database and hands it to ImportCAIntoNssFolder, which settles which certificates sit
 * under one nickname. Certificates are compared only by their PEM base64 body.
 */
#include "platform/trust/NssTrustStore.h"

#include "platform/system/ChildProcess.h"
#include "platform/system/FolderTree.h"

namespace kestrane {

namespace {

// Bounds the delete loop; after 32 rounds without a match the new certificate is added anyway.
constexpr int kMaxStaleCertificates = 32;

bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Base64 body only: certutil and OpenSSL wrap and end lines differently.
std::string PemBody(std::string_view pem) {
  std::string body;
  for (char c : pem)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
  return body;
}

}  // namespace

bool HasNssDatabase(const std::filesystem::path& folder) {
  return FileExists(folder / "cert9.db") || FileExists(folder / "cert8.db");
}

std::filesystem::path NssDatabaseFolder(const std::filesystem::path& home) {
  const auto legacy = home / ".pki" / "nssdb";
  const auto xdg = home / ".local" / "share" / "pki" / "nssdb";
  // The XDG folder is chosen only when the legacy one has no database; with neither, the legacy
  // folder is created.
  if (!HasNssDatabase(legacy) && HasNssDatabase(xdg)) return xdg;
  return legacy;
}

void ImportCAIntoNssDatabase(const std::filesystem::path& home, std::string_view caPem, const std::string& nickname) {
  const auto folder = NssDatabaseFolder(home);
  if (!HasNssDatabase(folder)) {
    CreateFolderTree(folder, 0700);
    // Created with an empty password, so the later certutil calls with -f /dev/null can open it.
    RunProcessChecked({"certutil", "-N", "-d", "sql:" + folder.string(), "--empty-password"});
  }
  ImportCAIntoNssFolder(folder, caPem, nickname);
}

void ImportCAIntoNssFolder(const std::filesystem::path& folder, std::string_view caPem, const std::string& nickname) {
  const std::string db = "sql:" + folder.string();
  // An empty password file: a database locked by a primary password fails at once instead of asking
  // on the terminal.
  const std::string noPassword = "/dev/null";
  for (int round = 0; round < kMaxStaleCertificates; ++round) {
    const TProcessResult listed = RunProcess({"certutil", "-L", "-d", db, "-n", nickname, "-a"});
    if (listed.exitCode != 0) break;  // no certificate of that nickname (left)
    // A match keeps the certificate and only resets its trust to C,,.
    if (PemBody(listed.output) == PemBody(caPem)) {
      RunProcessChecked({"certutil", "-M", "-d", db, "-f", noPassword, "-n", nickname, "-t", "C,,"});
      return;
    }
    // A different certificate under the nickname is deleted, and the listing repeats until none is
    // left or one matches.
    RunProcessChecked({"certutil", "-D", "-d", db, "-f", noPassword, "-n", nickname});
  }
  RunProcessChecked({"certutil", "-A", "-d", db, "-f", noPassword, "-n", nickname, "-t", "C,,", "-a"}, caPem);
}

}  // namespace kestrane
