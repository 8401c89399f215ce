#include "printing/documents/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "core/Stream.h"
#include "core/Utf8.h"
#include "printing/documents/PixelRounding.h"

namespace kestrane {
namespace {

// Tall capitals, descenders and accents: the height every line is given.
constexpr std::string_view kLineHeightSample = "MOQqpj\xC3\x91\xC3\x93";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

int ScaledPixels(double measured, int dpi) { return NearestPixel(dpi / kMeasureDpi * measured); }

void Justify(std::string& line, const TTextArea& area, TTextMeasurer& measurer) {
  const double space = area.XDpi * measurer.Width(" ") / kMeasureDpi;
  const double spare = static_cast<double>(area.UsableWidth) - area.XDpi * measurer.Width(line) / kMeasureDpi;
  if (space <= 0 || spare < space) return;
  line = InsertSpaces(std::move(line), static_cast<long long>(std::floor(spare / space)));
}

// The words [first, last) of a paragraph with one space between each two.
std::string Joined(const std::vector<std::string>& words, std::size_t first, std::size_t last) {
  std::string line = words[first];
  for (std::size_t i = first + 1; i < last; ++i) line.append(" ").append(words[i]);
  return line;
}

// Fills lines word by word as long as they fit, as a reader would. A line only grows with every word it
// takes, so the longest run of words that fits is found by measuring around a guess made from the widths
// measured so far, not by measuring the line again for each word: a paragraph that fits as a whole, as
// most lines of a text file do, is measured once, and a long one about twice for each line it makes.
class TWrapper {
 public:
  TWrapper(const std::vector<std::string>& words, const TTextArea& area, TTextMeasurer& measurer)
      : words_(words), area_(area), measurer_(measurer) {}

  // The end of the line that starts at word `first`: the longest run that fits, one word at least.
  std::size_t LineEnd(std::size_t first) {
    std::size_t last = Guess(first);
    if (measuredBytes_ == 0) {
      if (Fits(first, last)) return Longer(first, last);
      // That first measure taught the widths: guess again from them.
      const std::size_t again = Guess(first);
      if (again >= last) return Shorter(first, last);
      last = again;
    }
    return Fits(first, last) ? Longer(first, last) : Shorter(first, last);
  }

 private:
  // Before anything is measured, the words of a few thousand bytes: a whole paragraph of ordinary length.
  static constexpr std::size_t kFirstGuessBytes = 4096;

  std::size_t Guess(std::size_t first) const {
    double bytes = static_cast<double>(kFirstGuessBytes);
    if (measuredBytes_ > 0) {
      const double room = static_cast<double>(area_.UsableWidth) * kMeasureDpi / std::max(area_.XDpi, 1);
      bytes = room * static_cast<double>(measuredBytes_) / std::max(measuredWidth_, 1e-9);
    }
    std::size_t last = first + 1;
    for (double used = static_cast<double>(words_[first].size());
         last < words_.size() && used + 1 + static_cast<double>(words_[last].size()) <= bytes; ++last)
      used += 1 + static_cast<double>(words_[last].size());
    return last;
  }

  // From a run that fits, the longest that does.
  std::size_t Longer(std::size_t first, std::size_t last) {
    while (last < words_.size() && Fits(first, last + 1)) ++last;
    return last;
  }

  // From a run that does not fit, the longest that does, or its first word alone.
  std::size_t Shorter(std::size_t first, std::size_t last) {
    while (last > first + 1)
      if (Fits(first, --last)) break;
    return last;
  }

  bool Fits(std::size_t first, std::size_t last) {
    const std::string line = Joined(words_, first, last);
    const double width = measurer_.Width(line);
    measuredBytes_ += line.size();
    measuredWidth_ += width;
    return ScaledPixels(width, area_.XDpi) <= area_.UsableWidth;
  }

  const std::vector<std::string>& words_;
  const TTextArea& area_;
  TTextMeasurer& measurer_;
  std::size_t measuredBytes_ = 0;
  double measuredWidth_ = 0;
};

void Wrap(const std::vector<std::string>& words, TTextAlignment alignment, const TTextArea& area,
          TTextMeasurer& measurer, std::vector<std::string>& lines) {
  TWrapper wrapper(words, area, measurer);
  for (std::size_t first = 0; first < words.size();) {
    const std::size_t last = wrapper.LineEnd(first);
    std::string line = Joined(words, first, last);
    // A paragraph's last line keeps its natural spacing.
    if (alignment == taJustify && last < words.size()) Justify(line, area, measurer);
    lines.push_back(std::move(line));
    first = last;
  }
}

// The lines of the file lines [first, last), wrapped unless they are kept as written.
void LayOutParagraphs(const std::vector<std::string>& fileLines, std::size_t first, std::size_t last,
                      TTextAlignment alignment, const TTextArea& area, TTextMeasurer& measurer,
                      std::vector<std::string>& lines) {
  for (std::size_t at = first; at < last; ++at) {
    const std::vector<std::string> words = SplitWords(fileLines[at]);
    if (words.empty())
      lines.emplace_back();
    else
      Wrap(words, alignment, area, measurer, lines);
  }
}

TTextLayout Paged(std::vector<std::string> lines, const TTextArea& area, TTextMeasurer& measurer) {
  TTextLayout layout;
  layout.Lines = std::move(lines);
  layout.LineHeight = std::max(1, ScaledPixels(measurer.Height(kLineHeightSample), area.YDpi));
  // A line taller than the page still prints, one per page.
  layout.LinesPerPage = static_cast<int>(std::clamp<long long>(area.UsableHeight / layout.LineHeight, 1, INT32_MAX));
  const std::size_t perPage = static_cast<std::size_t>(layout.LinesPerPage);
  layout.PageCount = static_cast<int>(std::max<std::size_t>(1, (layout.Lines.size() + perPage - 1) / perPage));
  return layout;
}

// Below this many file lines for each thread, starting a thread and its fonts costs more than it saves.
// The file is shared out in pieces of this many lines, taken by the threads one after the other as each is
// done, so that a thread slowed down by whatever else the machine runs holds up no one.
constexpr std::size_t kLinesPerPiece = 2048;

}  // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  const std::string repaired = RepairUtf8(text);
  std::vector<std::string> lines;
  const std::string_view all = repaired;
  // The next line feed, and a carriage return before it, if any: each search runs over whole words at a
  // time, where a search for either character runs character by character. The line feed is looked for
  // again only once passed, so that a file of carriage returns alone is not searched to its end each line.
  std::size_t feed = all.find('\n');
  std::size_t start = 0;
  while (start < all.size()) {
    if (feed != std::string_view::npos && feed < start) feed = all.find('\n', start);
    std::size_t end = feed;
    const std::size_t ret = all.substr(0, feed).find('\r', start);
    if (ret != std::string_view::npos) end = ret;
    if (end == std::string_view::npos) {
      lines.emplace_back(all.substr(start));
      break;
    }
    lines.emplace_back(all.substr(start, end - start));
    start = end + (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& path) {
  TFileStream file(path, TFileStream::Mode::Read);
  const std::vector<std::uint8_t> bytes = file.ReadAll();
  return SplitTextLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

std::string InsertSpaces(std::string line, long long count) {
  const std::size_t first = line.find(' ');
  if (first == std::string::npos) return line;
  std::size_t from = 1;
  for (long long i = 0; i < count; ++i) {
    std::size_t gap = line.find(' ', from);
    if (gap == std::string::npos) gap = first;
    line.insert(gap, 1, ' ');
    // Past the space just added and the one it sits beside: the next gap gets the next space.
    from = gap + 2;
  }
  return line;
}

TTextLayout LayOutText(const std::vector<std::string>& fileLines, TTextAlignment alignment, const TTextArea& area,
                       TTextMeasurer& measurer) {
  if (alignment == taAsWritten) return Paged(fileLines, area, measurer);
  std::vector<std::string> lines;
  LayOutParagraphs(fileLines, 0, fileLines.size(), alignment, area, measurer, lines);
  return Paged(std::move(lines), area, measurer);
}

TTextLayout LayOutText(const std::vector<std::string>& fileLines, TTextAlignment alignment, const TTextArea& area,
                       const TTextMeasurerFactory& makeMeasurer, unsigned threads) {
  const std::unique_ptr<TTextMeasurer> measurer = makeMeasurer();
  const std::size_t pieces = alignment == taAsWritten ? 1 : (fileLines.size() + kLinesPerPiece - 1) / kLinesPerPiece;
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1U), std::max<std::size_t>(pieces, 1)) - 1;
  if (helpers == 0) return LayOutText(fileLines, alignment, area, *measurer);
  // Each thread, this one among them, takes the next piece until none is left; a failure leaves the
  // pieces not yet taken to no one. All are waited for before any failure is reported.
  std::vector<std::vector<std::string>> laidOut(pieces);
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  const auto work = [&](TTextMeasurer* own) {
    const std::unique_ptr<TTextMeasurer> made = own ? nullptr : makeMeasurer();
    TTextMeasurer& measuring = own ? *own : *made;
    for (std::size_t piece = next++; piece < pieces && !failed; piece = next++) {
      const std::size_t first = piece * kLinesPerPiece;
      LayOutParagraphs(fileLines, first, std::min(fileLines.size(), first + kLinesPerPiece), alignment, area, measuring,
                       laidOut[piece]);
    }
  };
  const auto guarded = [&](TTextMeasurer* own) {
    try {
      work(own);
    } catch (...) {
      failed = true;
      throw;
    }
  };
  std::vector<std::future<void>> others;
  for (std::size_t helper = 0; helper < helpers; ++helper)
    others.push_back(std::async(std::launch::async, guarded, nullptr));
  std::exception_ptr failure;
  try {
    guarded(measurer.get());
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (const auto& piece : laidOut) count += piece.size();
  lines.reserve(count);
  for (auto& piece : laidOut) lines.insert(lines.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
  return Paged(std::move(lines), area, *measurer);
}

}  // namespace kestrane
