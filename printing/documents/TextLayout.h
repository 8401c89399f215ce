#pragma once
// How plain text falls onto pages: the file's lines, wrapped word by word into the usable width (or
// kept as they are), justified on request, and cut into pages of whole lines. Widths come from a
// measurer at 96 pixels per inch and are scaled to the printer's resolution.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// Lines are word-wrapped for alignments 0 to 3; 4 keeps the file's own lines.
enum TTextAlignment : int { taLeft = 0, taCenter = 1, taRight = 2, taJustify = 3, taAsWritten = 4 };

inline constexpr double kMeasureDpi = 96;
// Measures a line in pixels on a 96 dpi surface.
class TTextMeasurer {
 public:
  virtual ~TTextMeasurer() = default;
  virtual double Width(std::string_view text) = 0;
  virtual double Height(std::string_view text) = 0;
};

// The lines of a text file read as UTF-8: a leading byte-order mark is dropped, CRLF, LF and CR end a
// line, a final line break starts no line of its own, and invalid bytes become U+FFFD.
std::vector<std::string> ReadTextLines(const std::filesystem::path& path);
std::vector<std::string> SplitTextLines(std::string_view text);

// The words of a line: runs of blanks and control characters separate them; every other character,
// quotes included, stays in its word.
std::vector<std::string> SplitWords(std::string_view line);

// Spreads `count` extra spaces over the gaps of the line from left to right, starting again from the
// first gap after the last one. A line without a space stays as it is.
std::string InsertSpaces(std::string line, long long count);

struct TTextArea {
  int XDpi = 0, YDpi = 0;
  long long UsableWidth = 0, UsableHeight = 0;  // printer pixels; zero or less leaves no room
};

struct TTextLayout {
  std::vector<std::string> Lines;
  int LineHeight = 0;    // printer pixels
  int LinesPerPage = 1;  // at least one, so every line lands on a page
  int PageCount = 1;     // at least one, an empty file prints one empty page
};

TTextLayout LayOutText(const std::vector<std::string>& fileLines, TTextAlignment alignment, const TTextArea& area,
                       TTextMeasurer& measurer);

// The same layout, with the paragraphs of a long file wrapped on up to `threads` threads, each measuring
// with a measurer of its own: a paragraph wraps alone, so the lines come out as from one measurer.
using TTextMeasurerFactory = std::function<std::unique_ptr<TTextMeasurer>()>;
TTextLayout LayOutText(const std::vector<std::string>& fileLines, TTextAlignment alignment, const TTextArea& area,
                       const TTextMeasurerFactory& makeMeasurer, unsigned threads);

}  // namespace kestrane
