/*
 * Converts little-endian integers to and from bytes, and base64 text to and from bytes, using
 * OpenSSL's single-block encoder and decoder.
 */
#include "core/Bytes.h"

#include <openssl/evp.h>

namespace kestrane {

std::array<std::uint8_t, 8> Int64ToBytes(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  std::array<std::uint8_t, 8> bytes{};
  // Example: 258 gives 02 01 00 00 00 00 00 00; a negative value keeps its two's complement bits.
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

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  // Four characters for each started group of three bytes, so 5 bytes take 8; the length returned
  // by the encoder leaves out its terminating NUL.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // The decoder counts padding as zero bytes.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // Example: "QQ==" makes the decoder report 3 bytes, two of which come from the padding, which
  // leaves 1.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace kestrane
