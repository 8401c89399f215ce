/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and renders digests as upper-case
 * hexadecimal.
 */
#include "core/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kestrane {

TSha256Digest Sha256OfString(std::string_view text) {
  TSha256Digest digest{};
  unsigned int size = 0;
  // A failure or an unexpected digest length throws rather than returning a partial digest.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size()) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return digest;
}

std::string Sha256ToHex(const TSha256Digest& digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High nibble first: the byte 0x3A becomes "3A".
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

}  // namespace kestrane
