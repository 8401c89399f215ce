#pragma once
// Protects secrets (passwords in the settings) for the current user: AES-256-GCM under a random key
// that lives in a file only this user can read. The protected form is "enc1:" + base64(nonce ||
// ciphertext || tag); the purpose (the setting's name) is bound in as associated data, so a value
// copied to another setting does not decrypt.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Exceptions.h"

namespace kestrane {

class EDataProtection : public Exception {
 public:
  using Exception::Exception;
};

class TDataProtector {
 public:
  explicit TDataProtector(std::filesystem::path keyFile);
  ~TDataProtector();
  TDataProtector(const TDataProtector&) = delete;
  TDataProtector& operator=(const TDataProtector&) = delete;

  static bool IsProtected(std::string_view stored);

  // Creates the key file on first use. Throws EDataProtection when the key cannot be had.
  std::string Protect(std::string_view plain, std::string_view purpose);
  // The plain text, or nullopt when the value is damaged, belongs to another key or purpose, or the key
  // file is missing or not private. Never creates the key.
  std::optional<std::string> Unprotect(std::string_view stored, std::string_view purpose);

  const std::filesystem::path& KeyFile() const { return keyFile_; }

 private:
  using Key = std::array<std::uint8_t, 32>;
  // The key from the file, or nullopt when there is no usable one; createMissing makes one.
  const Key* LoadKey(bool createMissing);

  std::filesystem::path keyFile_;
  std::optional<Key> key_;
};

}  // namespace kestrane
