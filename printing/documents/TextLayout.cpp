#include "printing/documents/TextLayout.h"

#include <algorithm>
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
constexpr std::size_t kLinesPerThread = 2048;

}  // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  const std::string repaired = RepairUtf8(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < repaired.size()) {
    const std::size_t end = repaired.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(repaired.substr(start));
      break;
    }
    lines.push_back(repaired.substr(start, end - start));
    start = end + (repaired[end] == '\r' && end + 1 < repaired.size() && repaired[end + 1] == '\n' ? 2 : 1);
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
  const std::size_t parts =
      alignment == taAsWritten ? 1 : std::clamp<std::size_t>(fileLines.size() / kLinesPerThread, 1, std::max(threads, 1U));
  if (parts == 1) return LayOutText(fileLines, alignment, area, *measurer);
  // Each part on a thread of its own, the first on this one; all are waited for before any failure is reported.
  const std::size_t size = (fileLines.size() + parts - 1) / parts;
  const auto part = [&](std::size_t index, TTextMeasurer* own) {
    std::vector<std::string> lines;
    const std::unique_ptr<TTextMeasurer> made = own ? nullptr : makeMeasurer();
    const std::size_t first = std::min(fileLines.size(), index * size);
    LayOutParagraphs(fileLines, first, std::min(fileLines.size(), first + size), alignment, area, own ? *own : *made,
                     lines);
    return lines;
  };
  std::vector<std::future<std::vector<std::string>>> others;
  for (std::size_t index = 1; index < parts; ++index)
    others.push_back(std::async(std::launch::async, part, index, nullptr));
  std::vector<std::string> lines;
  std::exception_ptr failure;
  try {
    lines = part(0, measurer.get());
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& other : others) {
    try {
      std::vector<std::string> more = other.get();
      lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return Paged(std::move(lines), area, *measurer);
}

}  // namespace kestrane
