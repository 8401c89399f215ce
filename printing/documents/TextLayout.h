#pragma once
// How plain text falls onto pages: the file's lines, wrapped word by word into the usable width (or
// kept as they are), justified on request, and cut into pages of whole lines. Widths come from a
// measurer at 96 pixels per inch and are scaled to the printer's resolution. A file is laid out a window
// of lines at a time and only an index of its pages is kept: a page's lines are read again from the file
// when it is drawn.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

class TJobData;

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

// Where a page's first line comes from.
struct TTextPageStart {
  std::uint64_t LineOffset = 0;  // the start of its line in the file
  std::uint64_t LinesAt = 0;     // its entry in TTextPages::Lines
  std::uint32_t FirstWord = 0;   // its first word in that file line
};

// The layout of a file as an index: a few bytes for each laid-out line, whatever the lines hold.
struct TTextPages {
  int LineHeight = 0;
  int LinesPerPage = 1;
  int PageCount = 1;
  std::uint64_t LineCount = 0;
  std::vector<TTextPageStart> Starts;  // one for every page that has lines
  // For each laid-out line in order, its word count times two, plus one when it ends its file line, as
  // unsigned LEB128; a line kept as written counts no words.
  std::string Lines;
};

// Lays out the file of `data` as LayOutText does its lines, reading it a window of lines at a time
// (lines as ReadTextLines splits them) and wrapping the window on up to `threads` threads. Stops with
// kTextStopped as soon as `stop` is asked.
inline constexpr const char* kTextStopped = "The print job was stopped";
TTextPages LayOutTextFile(TJobData& data, TTextAlignment alignment, const TTextArea& area,
                          const TTextMeasurerFactory& makeMeasurer, unsigned threads, const std::stop_token& stop = {});

// The file's lines as stored, one at a time from any line start: the breaks and the byte-order mark as
// ReadTextLines takes them, the bytes not yet repaired.
class TTextLineReader {
 public:
  explicit TTextLineReader(TJobData& data);
  // Moves to the line that starts at `offset`; 0 is the file's first line, after any byte-order mark.
  void Seek(std::uint64_t offset);
  // The next line without its break, and where it starts; false past the last line.
  bool Next(std::string& line, std::uint64_t& start);

 private:
  bool Fill();

  TJobData& data_;
  std::vector<char> buffer_;
  std::uint64_t bufferStart_ = 0;  // the file offset of buffer_[0]
  std::size_t at_ = 0, end_ = 0;
};

// The laid-out lines of a file's pages, read again from the file by its index, justified when the
// alignment asks it with `measurer`, which measures as the layout's did. A page that follows the last
// one drawn continues from the file line it had read.
class TTextPageLines {
 public:
  TTextPageLines(TJobData& data, const TTextPages& pages, TTextAlignment alignment, const TTextArea& area,
                 TTextMeasurer& measurer);
  // The lines of 1-based page `number`, none past the end; kept until the next call.
  const std::vector<std::string>& Page(int number);

 private:
  // Makes the file line at `offset` the current one; false past the last.
  bool Load(std::uint64_t offset);
  bool LoadNext();

  TTextLineReader reader_;
  const TTextPages& pages_;
  TTextAlignment alignment_;
  const TTextArea& area_;
  TTextMeasurer& measurer_;
  bool loaded_ = false;
  std::uint64_t offset_ = 0;
  std::string line_;  // repaired
  std::vector<std::string> words_;
  std::vector<std::string> page_;
};

}  // namespace kestrane
