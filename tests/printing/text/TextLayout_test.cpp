#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stop_token>

#include "core/Exceptions.h"
#include "printing/documents/JobData.h"
#include "printing/text/PeakMemory.h"
#include "printing/documents/TextLayout.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using TLines = std::vector<std::string>;

// Every byte 10 pixels wide and every line 20 high at 96 dpi, so widths can be counted by hand.
// Counts what it measures, so a layout that measures a line again for every word shows.
class TFixedWidth final : public TTextMeasurer {
 public:
  explicit TFixedWidth(double height = 20) : height_(height) {}
  double Width(std::string_view text) override {
    ++widths;
    measuredBytes += text.size();
    return 10.0 * static_cast<double>(text.size());
  }
  double Height(std::string_view) override { return height_; }

  int widths = 0;
  std::size_t measuredBytes = 0;

 private:
  double height_;
};

// As TFixedWidth, but 'z' has no width, as a zero-width space has none.
class TWithZeroWidth final : public TTextMeasurer {
 public:
  double Width(std::string_view text) override {
    measuredBytes += text.size();
    return 10.0 * static_cast<double>(text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), 'z')));
  }
  double Height(std::string_view) override { return 20; }

  std::size_t measuredBytes = 0;
};

// Wide letters, narrow letters and spaces of their own widths, as a proportional font has.
class TProportional final : public TTextMeasurer {
 public:
  double Width(std::string_view text) override {
    double width = 0;
    for (const char c : text) width += c == ' ' ? 4 : c >= 'A' && c <= 'Z' ? 13 : c == 'i' || c == 'l' ? 3 : 8;
    return width;
  }
  double Height(std::string_view) override { return 20; }
};

TTextLayout LayOut(const TLines& lines, TTextAlignment alignment, long long width, long long height = 1000,
                   int dpi = 96, double lineHeight = 20) {
  TFixedWidth measurer(lineHeight);
  return LayOutText(lines, alignment, TTextArea{dpi, dpi, width, height}, measurer);
}

struct TWrapCase {
  const char* What;
  TLines File;
  TTextAlignment Alignment;
  long long Width;
  TLines Expected;
};

void PrintTo(const TWrapCase& c, std::ostream* out) { *out << c.What; }

class TextWrapping : public ::testing::TestWithParam<TWrapCase> {};

TEST_P(TextWrapping, BreaksLinesAtTheUsableWidth) {
  const TWrapCase& c = GetParam();
  EXPECT_EQ(LayOut(c.File, c.Alignment, c.Width).Lines, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TextWrapping,
    ::testing::Values(
        TWrapCase{"words join while they fit", {"aaa bbb ccc ddd"}, taLeft, 75, {"aaa bbb", "ccc ddd"}},
        TWrapCase{"a line exactly as wide as the room fits", {"aaa bbb ccc"}, taLeft, 110, {"aaa bbb ccc"}},
        TWrapCase{"blanks and tabs between words collapse", {"  aa \t\t bb  "}, taRight, 500, {"aa bb"}},
        TWrapCase{"a word wider than the room stands alone", {"a bbbbbbbbbbbb c"}, taCenter, 50,
                  {"a", "bbbbbbbbbbbb", "c"}},
        TWrapCase{"no room: every word on its own line", {"aa bb cc"}, taLeft, -10, {"aa", "bb", "cc"}},
        TWrapCase{"empty and blank lines stay empty lines", {"a", "", " \t ", "b"}, taLeft, 500, {"a", "", "", "b"}},
        TWrapCase{"quoted phrases keep their quotes", {R"(say "hello world" and "" it's)"}, taLeft, 500,
                  {R"(say "hello world" and "" it's)"}},
        TWrapCase{"quotes wrap like any other character", {R"("aa bb" cc)"}, taLeft, 55, {R"("aa)", R"(bb")", "cc"}},
        // 4 extra spaces: one in each gap, then two more in the first (4 and 2).
        TWrapCase{"justified: extra spaces from left to right", {"aa bb cc dddddd"}, taJustify, 125,
                  {"aa    bb  cc", "dddddd"}},
        TWrapCase{"justified: each paragraph's last line stays natural", {"aa bb cc dd ee", "ff gg"}, taJustify, 90,
                  {"aa  bb cc", "dd ee", "ff gg"}},
        TWrapCase{"justified: a lone word gets no spaces", {"aaaa bbbbbbbbb"}, taJustify, 90, {"aaaa", "bbbbbbbbb"}},
        TWrapCase{"as written: nothing wraps or changes", {"  far too long a line \t", R"("q")", ""}, taAsWritten, 20,
                  {"  far too long a line \t", R"("q")", ""}}));

// Every line fits and would not take its next line's first word: the longest run of words that fits,
// line by line, whatever the guess the layout starts from.
TEST(TextLayout, FillsEachLineWithTheWordsThatFit) {
  const char* const wordList[] = {"a", "WIDE", "iii", "lllllll", "MMMMMMMMMM", "word", "x", "Quite", "ordinary", "it"};
  std::string paragraph, words;
  for (int i = 0; i < 400; ++i) {
    const std::string word = wordList[(i * 7 + i / 3) % 10];
    paragraph += word + (i % 5 ? " " : " \t ");
    words += (i ? " " : "") + word;
  }
  for (const long long width : {-5LL, 30LL, 97LL, 250LL, 1000LL}) {
    TProportional measurer;
    const TTextLayout layout = LayOutText({paragraph}, taLeft, TTextArea{96, 96, width, 1000}, measurer);
    std::string joined;
    for (std::size_t i = 0; i < layout.Lines.size(); ++i) {
      const std::string& line = layout.Lines[i];
      joined += (i ? " " : "") + line;
      SCOPED_TRACE(testing::Message() << width << " pixels, line " << i << ": " << line);
      // A word wider than the room stands alone.
      if (line.find(' ') != std::string::npos) {
        EXPECT_LE(measurer.Width(line), static_cast<double>(width));
      }
      if (i + 1 == layout.Lines.size()) continue;
      const std::string next = layout.Lines[i + 1].substr(0, layout.Lines[i + 1].find(' '));
      EXPECT_GT(measurer.Width(line + " " + next), static_cast<double>(width));
    }
    EXPECT_EQ(joined, words) << width;
  }
}

// As TProportional, with a font's kerning: "A" sits closer to a space and to a "V", "T" further from a
// space, so a line is not quite the sum of its words and spaces.
class TKerned final : public TTextMeasurer {
 public:
  double Width(std::string_view text) override {
    double width = proportional_.Width(text);
    for (std::size_t at = 1; at < text.size(); ++at) {
      const std::string_view pair = text.substr(at - 1, 2);
      if (pair == " A" || pair == "A ") width -= 2;
      if (pair == "T " || pair == " T") width += 2;
      if (pair == "AV" || pair == "VA") width -= 3;
    }
    return width;
  }
  double Height(std::string_view) override { return 20; }

 private:
  TProportional proportional_;
};

// Lines are known to fit, or not, from their words' widths only where the font's kerning cannot tip the
// balance: near the edge they are measured, and the lines come out as from measuring every one, word by
// word, at any width.
TEST(TextLayout, WrapsAsMeasuringEveryLineWhereKerningDecides) {
  const char* const wordList[] = {"AVA", "To", "T", "A", "VAT", "ordinary", "x", "WAVY", "it", "TATA", "12345"};
  TLines file;
  for (int line = 0; line < 300; ++line) {
    std::string paragraph;
    for (int i = 0; i < 1 + (line * 13) % 40; ++i)
      paragraph += std::string(i ? " " : "") + wordList[(line * 5 + i * 7 + i / 4) % 11];
    file.push_back(paragraph);
  }
  for (const long long width : {40LL, 97LL, 151LL, 250LL, 333LL}) {
    SCOPED_TRACE(testing::Message() << width << " pixels");
    TKerned reference;
    TLines expected;
    for (const std::string& paragraph : file) {
      const TLines words = SplitWords(paragraph);
      std::string current = words[0];
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (reference.Width(current + " " + words[i]) <= static_cast<double>(width)) {
          current += " " + words[i];
        } else {
          expected.push_back(current);
          current = words[i];
        }
      }
      expected.push_back(current);
    }
    TKerned measurer;
    EXPECT_EQ(LayOutText(file, taLeft, TTextArea{96, 96, width, 1000}, measurer).Lines, expected);
  }
}

// Ten thousand lines, each numbered and well inside the room: every word is measured at most once and no
// line whole, so a line is set once, when it is drawn.
TEST(TextLayout, LeavesLinesClearOfTheEdgeUnmeasured) {
  TLines file;
  for (int i = 0; i < 10000; ++i) file.push_back(std::to_string(100000 + i) + " short words of a plain line");
  TFixedWidth measurer;
  const TTextLayout layout = LayOutText(file, taLeft, TTextArea{96, 96, 700, 1000}, measurer);
  ASSERT_EQ(layout.Lines, file);
  EXPECT_LE(measurer.measuredBytes, 200u);
}

// A text file of ten thousand short lines and one long paragraph: each line that fits is measured once,
// and the paragraph a few times per line it makes, not once for every word with all the words before it.
TEST(TextLayout, MeasuresEachLineAFewTimesNotEveryWord) {
  TLines file(10000, "twelve words of about five letters each fill a line of text");
  std::string paragraph;
  for (int i = 0; i < 5000; ++i) paragraph += "word ";
  file.push_back(paragraph);
  TFixedWidth measurer;
  const TTextLayout layout = LayOutText(file, taLeft, TTextArea{96, 96, 700, 1000}, measurer);
  // 70 bytes to a line: the paragraph's 5000 words of 4 bytes make 358 lines of 14 words.
  ASSERT_EQ(layout.Lines.size(), 10000u + 358u);
  EXPECT_LE(measurer.widths, 10000 + 3 * 358);
  EXPECT_LE(measurer.measuredBytes, 10000u * 61u + 3u * 358u * 75u + 4096u);
}

// A long file shared between threads: every line in its place across the parts' seams, wrapped and
// justified as by one measurer, and a measurer that cannot be made fails the whole layout.
TEST(TextLayout, WrapsALongFileOnThreadsAsOnOneMeasurer) {
  TLines file;
  for (int i = 0; i < 9000; ++i)
    file.push_back(i % 7 == 0 ? "" : std::to_string(i) + std::string(static_cast<std::size_t>(i % 13), 'w') + " words to wrap");
  for (const TTextAlignment alignment : {taLeft, taJustify, taAsWritten}) {
    TFixedWidth one;
    const TTextLayout expected = LayOutText(file, alignment, TTextArea{96, 96, 120, 1000}, one);
    const TTextLayout shared = LayOutText(file, alignment, TTextArea{96, 96, 120, 1000},
                                          [] { return std::make_unique<TFixedWidth>(); }, 4);
    EXPECT_EQ(shared.Lines, expected.Lines) << alignment;
    EXPECT_EQ(shared.PageCount, expected.PageCount) << alignment;
  }
  std::atomic<int> made = 0;
  EXPECT_THROW(LayOutText(file, taLeft, TTextArea{96, 96, 120, 1000},
                          [&made]() -> std::unique_ptr<TTextMeasurer> {
                            if (made++ == 2) throw Exception("no font");
                            return std::make_unique<TFixedWidth>();
                          },
                          4),
               Exception);
}

TEST(TextLayout, ScalesMeasuredWidthsToThePrinterResolution) {
  // At 300 dpi "aaa bbb" is 70 x 300 / 96 = 219 printer pixels.
  EXPECT_EQ(LayOut({"aaa bbb"}, taLeft, 219, 1000, 300).Lines, TLines({"aaa bbb"}));
  EXPECT_EQ(LayOut({"aaa bbb"}, taLeft, 218, 1000, 300).Lines, TLines({"aaa", "bbb"}));
}

struct TPagingCase {
  const char* What;
  std::size_t FileLines;
  long long UsableHeight;
  double MeasuredHeight;
  int LineHeight, LinesPerPage, PageCount;
};

TEST(TextLayout, CutsTheLinesIntoPages) {
  const TPagingCase cases[] = {
      {"66 lines at 33 per page", 66, 679, 20, 20, 33, 2},
      {"one line more starts a page", 67, 660, 20, 20, 33, 3},
      {"an empty file is one empty page", 0, 660, 20, 20, 33, 1},
      {"a line taller than the room: one per page", 3, 15, 20, 20, 1, 3},
      {"no room at all: still one line per page", 2, -100, 20, 20, 1, 2},
      {"a font without height: lines of one pixel", 4, 2, 0, 1, 2, 2},
  };
  for (const TPagingCase& c : cases) {
    const TTextLayout layout = LayOut(TLines(c.FileLines, "x"), taLeft, 500, c.UsableHeight, 96, c.MeasuredHeight);
    EXPECT_EQ(layout.LineHeight, c.LineHeight) << c.What;
    EXPECT_EQ(layout.LinesPerPage, c.LinesPerPage) << c.What;
    EXPECT_EQ(layout.PageCount, c.PageCount) << c.What;
    EXPECT_EQ(layout.Lines.size(), c.FileLines) << c.What;
  }
}

TEST(TextLayout, LineHeightIsTheSampleHeightAtThePrinterResolution) {
  // 20 pixels at 96 dpi are 62.5 at 300 dpi, rounded to even.
  EXPECT_EQ(LayOut({}, taLeft, 100, 1000, 300).LineHeight, 62);
  EXPECT_EQ(LayOut({}, taLeft, 100, 1000, 600).LineHeight, 125);
}

TEST(TextLayout, InsertsSpacesGapByGapAndStartsOverAfterTheLast) {
  const std::tuple<const char*, long long, const char*> cases[] = {
      {"aa bb cc", 0, "aa bb cc"},        {"aa bb cc", 1, "aa  bb cc"},    {"aa bb cc", 2, "aa  bb  cc"},
      {"aa bb cc", 4, "aa    bb  cc"},    {"aa bb cc", 5, "aa    bb   cc"}, {"word", 7, "word"},
      {" lead", 2, "   lead"},
  };
  for (const auto& [line, count, expected] : cases) EXPECT_EQ(InsertSpaces(line, count), expected) << line << count;
}

TEST(TextFiles, SplitAtEveryKindOfLineBreakAndRepairTheBytes) {
  const std::pair<std::string, TLines> cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"\xEF\xBB\xBFwith mark", {"with mark"}},
      {"bad \xFF byte\n\xC3", {"bad \xEF\xBF\xBD byte", "\xEF\xBF\xBD"}},
      {"caf\xC3\xA9", {"caf\xC3\xA9"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitTextLines(text), expected) << text;
}

TEST(TextFiles, ReadsAFileAndReportsOneThatIsMissing) {
  test::TempDir dir;
  EXPECT_EQ(ReadTextLines(dir.Write("t.txt", "x\r\ny")), TLines({"x", "y"}));
  EXPECT_THROW(ReadTextLines(dir / "missing.txt"), Exception);
}

// The lines of every page of a file laid out from the file, as LayOutText lays out its lines.
TLines FileLayoutLines(const std::filesystem::path& file, TTextAlignment alignment, long long width,
                       unsigned threads, int* pageCount = nullptr) {
  TJobData data(std::nullopt, file.string());
  const TTextArea area{96, 96, width, 200};
  const TTextPages pages = LayOutTextFile(data, alignment, area, [] { return std::make_unique<TFixedWidth>(); }, threads);
  if (pageCount) *pageCount = pages.PageCount;
  TFixedWidth justifier;
  TTextPageLines source(data, pages, alignment, area, justifier);
  TLines lines;
  for (int page = 1; page <= pages.PageCount; ++page) {
    const TLines& printed = source.Page(page);
    EXPECT_LE(printed.size(), static_cast<std::size_t>(pages.LinesPerPage));
    lines.insert(lines.end(), printed.begin(), printed.end());
  }
  return lines;
}

// Read from the file a window at a time and back page by page, in order or not, on one thread or
// several: the lines and pages are those of the whole text laid out at once, across line breaks of
// every kind, a break split by the reader's buffer, a byte-order mark, bytes to repair, blank lines and a
// paragraph of many pages.
TEST(TextFiles, LayOutFromTheFileAsFromTheirLines) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "w" + std::string(static_cast<std::size_t>(i % 9), 'x') + " ";
  const std::string texts[] = {
      "",
      "\n",
      "one",
      "\xEF\xBB\xBFmarked\r\nnext\rafter a return\n\n\nlast\r\n",
      "bad \xFF bytes\n\xC3\n\ttab\tbetween\x01words  \n",
      // A CRLF split by the reader's 64 KiB buffer.
      std::string(65535, 'a') + "\r\nb c d",
      many + "\n" + many.substr(0, 500) + "\n\n" + many,
  };
  test::TempDir dir;
  for (const std::string& text : texts) {
    const auto file = dir.Write("t.txt", text);
    for (const TTextAlignment alignment : {taLeft, taJustify, taAsWritten}) {
      SCOPED_TRACE(testing::Message() << text.substr(0, 20) << "..., alignment " << alignment);
      const TTextLayout expected = LayOut(SplitTextLines(text), alignment, 130, 200);
      for (const unsigned threads : {1U, 3U}) {
        int pageCount = 0;
        EXPECT_EQ(FileLayoutLines(file, alignment, 130, threads, &pageCount), expected.Lines) << threads;
        EXPECT_EQ(pageCount, expected.PageCount) << threads;
      }
    }
  }
  // Pages asked for out of order and twice, and past the end.
  const auto file = dir.Write("t.txt", many);
  const TTextLayout expected = LayOut({many}, taLeft, 130, 200);
  TJobData data(std::nullopt, file.string());
  const TTextArea area{96, 96, 130, 200};
  const TTextPages pages = LayOutTextFile(data, taLeft, area, [] { return std::make_unique<TFixedWidth>(); }, 1);
  TFixedWidth justifier;
  TTextPageLines source(data, pages, taLeft, area, justifier);
  const auto perPage = static_cast<std::size_t>(pages.LinesPerPage);
  for (const int page : {7, 2, 2, 1, pages.PageCount, 3}) {
    const auto first = expected.Lines.begin() + static_cast<std::ptrdiff_t>((page - 1) * perPage);
    const TLines lines(first, first + static_cast<std::ptrdiff_t>(std::min(perPage, static_cast<std::size_t>(expected.Lines.end() - first))));
    EXPECT_EQ(source.Page(page), lines) << page;
  }
  EXPECT_TRUE(source.Page(pages.PageCount + 1).empty());
  EXPECT_TRUE(source.Page(0).empty());
}

// 50 words of 10,000 characters without width, then 30,000 words of two: a line of them is searched
// for from a guess, not measured again for each word stepped over, so the whole paragraph is measured
// a few times over, not once for every word of every line.
TEST(TextLayout, WrapsAParagraphOfZeroWidthWordsInAFewMeasuresOfItsLength) {
  std::string paragraph;
  for (int i = 0; i < 50; ++i) paragraph += std::string(10000, 'z') + " ";
  for (int i = 0; i < 30000; ++i) paragraph += "WW ";
  TWithZeroWidth measurer;
  const TTextLayout layout = LayOutText({paragraph}, taLeft, TTextArea{96, 96, 700, 1000}, measurer);
  // 23 words of "WW" fill 700 pixels; the first line takes all the words without width, whose 50 spaces
  // leave room for 7.
  ASSERT_EQ(layout.Lines.size(), 1 + (30000 - 7 + 22) / 23);
  EXPECT_EQ(layout.Lines[0].size(), 50u * 10001u + 7u * 3u - 1u);
  EXPECT_LE(measurer.measuredBytes, 8 * paragraph.size());
}

// Ten megabytes of one-letter lines, two million empty lines: a few bytes of index a line, not the lines.
TEST(TextFiles, KeepAnIndexOfAFewBytesALineWhateverTheFile) {
  test::TempDir dir;
  std::string letters;
  for (int i = 0; i < 5000000; ++i) letters += "x\n";
  const auto file = dir.Write("t.txt", letters);
  letters.clear();
  letters.shrink_to_fit();
  const auto empty = dir.Write("e.txt", std::string(2000000, '\n'));
  for (const auto& path : {file, empty}) {
    for (const TTextAlignment alignment : {taLeft, taAsWritten}) {
      TJobData data(std::nullopt, path.string());
      std::optional<TTextPages> pages;
      const std::size_t growth = test::PeakGrowthMiB([&] {
        pages = LayOutTextFile(data, alignment, TTextArea{96, 96, 500, 1000},
                               [] { return std::make_unique<TFixedWidth>(); }, 4);
      });
      EXPECT_LT(growth, 24u) << path << ", alignment " << alignment;
      EXPECT_EQ(pages->LineCount, path == file ? 5000000u : 2000000u);
    }
  }
}

TEST(TextFiles, StopLayingOutWhenAsked) {
  test::TempDir dir;
  const auto file = dir.Write("t.txt", std::string(100000, 'x') + "\n");
  TJobData data(std::nullopt, file.string());
  std::stop_source stop;
  stop.request_stop();
  try {
    LayOutTextFile(data, taLeft, TTextArea{96, 96, 500, 1000}, [] { return std::make_unique<TFixedWidth>(); }, 2,
                   stop.get_token());
    FAIL() << "laid out";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), kTextStopped);
  }
}

}  // namespace
}  // namespace kestrane
