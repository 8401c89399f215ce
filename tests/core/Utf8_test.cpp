#include <gtest/gtest.h>

#include "core/Utf8.h"

namespace kestrane {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct RepairCase {
  std::string in;
  std::string out;
  friend void PrintTo(const RepairCase& row, std::ostream* os) { *os << testing::PrintToString(row.in); }
};

class RepairUtf8Test : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairUtf8Test, ReplacesEveryInvalidSubpart) { EXPECT_EQ(RepairUtf8(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, RepairUtf8Test,
    ::testing::Values(RepairCase{"plain", "plain"}, RepairCase{"h\xC3\xA9", "h\xC3\xA9"},
                      RepairCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // emoji
                      RepairCase{"a\xFF" "b", "a" + R + "b"},                         // never valid
                      RepairCase{"\xC0\xAF", R + R},                                  // overlong
                      RepairCase{"\xED\xA0\x80", R + R + R},                          // surrogate
                      RepairCase{"\xF4\x90\x80\x80", R + R + R + R},                  // above U+10FFFF
                      RepairCase{"\xE2\x82" "x", R + "x"},                            // truncated inside
                      RepairCase{"end\xE2\x82", "end" + R},                           // truncated at the end
                      RepairCase{"\x80\x80", R + R},                                  // lone continuations
                      RepairCase{std::string("nul\0ok", 6), std::string("nul\0ok", 6)}));

TEST(Utf8Repairer, KeepsAnIncompleteSequenceForTheNextChunk) {
  TUtf8Repairer repairer;
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(repairer.Feed("a\xE2"), "a");
  EXPECT_EQ(repairer.Feed("\x82"), "");
  EXPECT_EQ(repairer.Feed("\xAC" "b"), euro + "b");
  EXPECT_EQ(repairer.Feed("\xF0\x9F"), "");
  EXPECT_EQ(repairer.Flush(), R);
  EXPECT_EQ(repairer.Flush(), "");
}

TEST(Utf8Repairer, ABrokenSequenceAcrossChunksIsReplacedOnce) {
  TUtf8Repairer repairer;
  EXPECT_EQ(repairer.Feed("\xE2\x82"), "");
  EXPECT_EQ(repairer.Feed("z"), R + "z");
}

TEST(Utf8Repairer, ByteByByteEqualsWhole) {
  const std::string text = "x\xC3\xA9\xFF\xE2\x82\xAC\xF0\x9F\x98\x80\xC3";
  TUtf8Repairer repairer;
  std::string out;
  for (char c : text) out += repairer.Feed(std::string_view(&c, 1));
  out += repairer.Flush();
  EXPECT_EQ(out, RepairUtf8(text));
  EXPECT_TRUE(IsValidUtf8(out));
}

}  // namespace
}  // namespace kestrane
