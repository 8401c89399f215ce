#pragma once
// SHA-256 digests and their upper-case hexadecimal form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane {

using TSha256Digest = std::array<std::uint8_t, 32>;

// The digest of the text's bytes.
TSha256Digest Sha256OfString(std::string_view text);
// 64 upper-case hexadecimal digits, most significant first.
std::string Sha256ToHex(const TSha256Digest& digest);

}  // namespace kestrane
