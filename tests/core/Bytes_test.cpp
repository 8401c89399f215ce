/*
 * Checks the little-endian integer conversions, that StreamToBytes reads a whole stream, and the
 * shape and uniqueness of names from GetUniqueName.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/Bytes.h"
#include "core/UniqueName.h"

namespace kestrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lowest byte comes first: -2 gives 0xFE followed by seven 0xFF bytes, and INT64_MIN sets only
// the top bit of the last byte.
TEST(Int64ToBytes, IsLittleEndianTwosComplement) {
  const std::pair<std::int64_t, std::array<std::uint8_t, 8>> cases[] = {
      {-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
      {INT64_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(Int64ToBytes(value), bytes) << value;
}

TEST(BytesToInt32, ReadsExactlyFourLittleEndianBytes) {
  // 513 is 0x01 + 0x02 * 256; any input that is not exactly four bytes long reads as 0.
  const std::pair<Bytes, std::int32_t> cases[] = {
      {{0x01, 0x02, 0x00, 0x00}, 513},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {{0x01, 0x02, 0x00}, 0},
      {{0x01, 0x02, 0x00, 0x00, 0x00}, 0},
      {{}, 0},
  };
  for (const auto& [bytes, value] : cases) EXPECT_EQ(BytesToInt32(bytes), value) << bytes.size() << " bytes";
}

TEST(StreamToBytes, ReadsFromTheStartWhateverThePosition) {
  TMemoryStream stream(Bytes{1, 2, 3, 4, 5});
  stream.SetPosition(3);
  EXPECT_EQ(StreamToBytes(stream), (Bytes{1, 2, 3, 4, 5}));
  TMemoryStream empty;
  EXPECT_TRUE(StreamToBytes(empty).empty());
}

// An empty prefix becomes "tmp"; the rest is 32 uppercase hex digits, with version digit 4 and
// variant digit 8, 9, A or B, as in a random UUID.
TEST(GetUniqueName, IsPrefixAndThirtyTwoUpperHexDigitsOfAVersion4Id) {
  const std::pair<const char*, const char*> cases[] = {{"", "tmp"}, {"job_", "job_"}};
  for (const auto& [prefix, expected] : cases) {
    const auto name = GetUniqueName(prefix);
    ASSERT_TRUE(name.starts_with(expected)) << name;
    const auto id = name.substr(std::string_view(expected).size());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{12}4[0-9A-F]{3}[89AB][0-9A-F]{15}"))) << id;
  }
  std::set<std::string> names;
  // 100 calls must give 100 distinct names.
  for (int i = 0; i < 100; ++i) names.insert(GetUniqueName());
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
}  // namespace kestrane
