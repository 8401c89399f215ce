/*
 * Draws 16 random bytes from OpenSSL, stamps the version-4 and variant bits, and appends the bytes
 * as hex to the prefix. A failed draw throws instead of returning a name.
 */
#include "core/UniqueName.h"

#include <array>
#include <cstdint>

#include <openssl/rand.h>

#include "core/Exceptions.h"

namespace kestrane {

std::string GetUniqueName(std::string_view prefix) {
  std::array<std::uint8_t, 16> id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) throw Exception("Cannot create a unique name");
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string name = prefix.empty() ? std::string("tmp") : std::string(prefix);
  for (const auto byte : id) {
    // The high nibble comes first: 0x4A gives "4A".
    name += digits[byte >> 4];
    name += digits[byte & 0x0F];
  }
  return name;
}

}  // namespace kestrane
