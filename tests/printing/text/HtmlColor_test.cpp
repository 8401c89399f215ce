/*
 * Checks that ParseHtmlColor reads short and long hex colours, with or without a leading hash, and
 * falls back otherwise, then checks that RedOf, GreenOf and BlueOf take the channels of a parsed
 * colour apart again.
 */
#include <gtest/gtest.h>

#include "printing/documents/HtmlColors.h"

namespace kestrane {
namespace {

struct TColorCase {
  const char* Text;
  TColor Expected;
  // The length the parser reports is kept even when it falls back: 5 for "#ff880", 3 for "red", 0
  // for "#".
  int Length;
};

TEST(HtmlColors, ReadLongAndShortHexWithOrWithoutTheHashAndFallBackOtherwise) {
  constexpr TColor kFallback = 0x123456;
  const TColorCase cases[] = {
      {"#F80", 0x0088FF, 3},     // red in the lowest byte, each digit doubled
      {"F80", 0x0088FF, 3},      {"ff8800", 0x0088FF, 6}, {"#FF8800", 0x0088FF, 6},
      {"#0000ff", 0xFF0000, 6},  {"#00ff00 and more", 0x00FF00, 6},  // the run ends at the blank
      {"#ff880", kFallback, 5},  // five digits
      {"red", kFallback, 3},     // three letters, not hex
      {"#gg0000", kFallback, 6}, {"", kFallback, 0},
      {"#", kFallback, 0},       {"##fff", kFallback, 0},
      {"#ff8800ff", kFallback, 8}, {"#f_0", kFallback, 3},
  };
  for (const TColorCase& c : cases) {
    // Starts at -1, so a call that never writes the length fails the check, even where 0 is
    // expected.
    int length = -1;
    EXPECT_EQ(ParseHtmlColor(c.Text, length, kFallback), c.Expected) << c.Text;
    EXPECT_EQ(length, c.Length) << c.Text;
  }
}

TEST(HtmlColors, SplitIntoChannels) {
  int length = 0;
  const TColor colour = ParseHtmlColor("#102030", length, kBlack);
  EXPECT_EQ(RedOf(colour), 0x10);
  EXPECT_EQ(GreenOf(colour), 0x20);
  EXPECT_EQ(BlueOf(colour), 0x30);
}

}  // namespace
}  // namespace kestrane
