#include "core/Bytes.h"

namespace kestrane {

std::array<std::uint8_t, 8> Int64ToBytes(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

std::int32_t BytesToInt32(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 4) return 0;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

std::vector<std::uint8_t> StreamToBytes(TStream& stream) {
  stream.SetPosition(0);
  return stream.ReadAll();
}

}  // namespace kestrane
