#include "platform/trust/NssTrustStore.h"

#include "platform/system/ChildProcess.h"
#include "platform/system/FolderTree.h"

namespace kestrane {

namespace {

constexpr int kMaxStaleCertificates = 32;

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool HasDatabase(const std::filesystem::path& folder) { return Exists(folder / "cert9.db") || Exists(folder / "cert8.db"); }

// Base64 body only: certutil and OpenSSL wrap and end lines differently.
std::string PemBody(std::string_view pem) {
  std::string body;
  for (char c : pem)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
  return body;
}

}  // namespace

std::filesystem::path NssDatabaseFolder(const std::filesystem::path& home) {
  const auto legacy = home / ".pki" / "nssdb";
  const auto xdg = home / ".local" / "share" / "pki" / "nssdb";
  if (!HasDatabase(legacy) && HasDatabase(xdg)) return xdg;
  return legacy;
}

void ImportCAIntoNssDatabase(const std::filesystem::path& home, std::string_view caPem, const std::string& nickname) {
  const auto folder = NssDatabaseFolder(home);
  const std::string db = "sql:" + folder.string();
  if (!HasDatabase(folder)) {
    CreateFolderTree(folder, 0700);
    RunProcessChecked({"certutil", "-N", "-d", db, "--empty-password"});
  }
  for (int round = 0; round < kMaxStaleCertificates; ++round) {
    const TProcessResult listed = RunProcess({"certutil", "-L", "-d", db, "-n", nickname, "-a"});
    if (listed.exitCode != 0) break;  // no certificate of that nickname (left)
    if (PemBody(listed.output) == PemBody(caPem)) {
      RunProcessChecked({"certutil", "-M", "-d", db, "-n", nickname, "-t", "C,,"});
      return;
    }
    RunProcessChecked({"certutil", "-D", "-d", db, "-n", nickname});
  }
  RunProcessChecked({"certutil", "-A", "-d", db, "-n", nickname, "-t", "C,,", "-a"}, caPem);
}

}  // namespace kestrane
