#pragma once
// Little-endian integers of the binary job formats and whole-stream reads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "core/Stream.h"

namespace kestrane {

// 8 bytes, least significant first.
std::array<std::uint8_t, 8> Int64ToBytes(std::int64_t value);
// The 32-bit value of exactly 4 bytes, least significant first; 0 for any other length.
std::int32_t BytesToInt32(std::span<const std::uint8_t> bytes);
// Every byte of the stream, read from its start.
std::vector<std::uint8_t> StreamToBytes(TStream& stream);

// Standard base64 with padding, on one line.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict: one line of standard base64 with padding; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace kestrane
