#pragma once
// Small fixtures for the certificate and trust-store tests: private temporary folders, whole-file
// reads and writes, and authorities made by the openssl tool (an implementation independent of ours).

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/ChildProcess.h"
#include "support/TempDir.h"

namespace kestrane::testing {

using TTempDir = kestrane::test::TempDir;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// An authority made by `openssl req`: PEM certificate and key files in `folder`, valid for `days`.
struct TOpensslCA {
  std::filesystem::path cert;
  std::filesystem::path key;
};

inline TOpensslCA MakeOpensslCA(const std::filesystem::path& folder, const std::string& commonName, int days = 30) {
  std::filesystem::create_directories(folder);
  TOpensslCA ca{folder / (commonName + ".crt"), folder / (commonName + ".key")};
  RunProcessChecked({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days",
                     std::to_string(days), "-subj", "/C=NL/O=Fixture/CN=" + commonName, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign", "-keyout",
                     ca.key.string(), "-out", ca.cert.string()});
  return ca;
}

}  // namespace kestrane::testing
