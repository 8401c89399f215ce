#pragma once
// A throw-away certificate authority and a server certificate it issued for localhost, 127.0.0.1 and
// ::1, made with OpenSSL for one test run.

#include <filesystem>
#include <memory>
#include <string>

#include "server/Certificate.h"

namespace kestrane::test {

struct TTestPki {
  std::string caPem;
  std::filesystem::path caFile;  // caPem written out, for command-line clients
  std::shared_ptr<TCertificate> server;
};

// Writes the CA into folder.
TTestPki MakeTestPki(const std::filesystem::path& folder, const char* caName = "Kestrane Test CA");

}  // namespace kestrane::test
