#include "printing/documents/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <cmath>
#include <future>
#include <limits>
#include <span>

#include "core/Exceptions.h"
#include "core/Stream.h"
#include "core/Utf8.h"
#include "printing/documents/JobData.h"
#include "printing/documents/PixelRounding.h"
#include "printing/documents/TextWordWidths.h"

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
// takes, so the longest run of words that fits is searched for rather than grown a word at a time: from
// a guess (the length of the line before, or a paragraph's worth of bytes), by steps that double until
// one run fits and a longer one does not, then by halving the gap between them. A line costs a few
// measures of about its own length, however long the paragraph and whatever its characters' widths: a
// paragraph that fits as a whole, as most lines of a text file do, is measured once.
class TWrapper {
 public:
  TWrapper(const std::vector<std::string>& words, const TTextArea& area, TTextWordWidths& widths)
      : words_(words), area_(area), widths_(widths), measurer_(widths.Measurer()), sums_(words.size() + 1),
        slacks_(words.size() + 1), unknown_(words.size() + 1) {
    for (std::size_t at = 0; at < words.size(); ++at) {
      const std::optional<TTextWordWidths::TWidth> width = widths.Width(words[at]);
      sums_[at + 1] = sums_[at] + (width ? width->Width : 0);
      slacks_[at + 1] = slacks_[at] + (width ? width->Slack : 0);
      unknown_[at + 1] = unknown_[at] + (width ? 0 : 1);
    }
  }

  // The end of the line that starts at word `first`: the longest run that fits, one word at least.
  std::size_t LineEnd(std::size_t first) {
    const std::size_t count = words_.size();
    // A word alone stands on its line whatever its width: it is never measured.
    if (first + 1 >= count) return count;
    std::size_t good = first + 1, bad = 0;  // bad: 0 while no run is known not to fit
    std::size_t last = Guess(first, lastLineBytes_ > 0 ? lastLineBytes_ : kFirstGuessBytes);
    if (last > good) {
      if (Fits(first, last)) {
        good = last;
      } else {
        bad = last;
        // The first measure of a paragraph taught the font's widths: guess again from them.
        if (lastLineBytes_ == 0 && lastWidth_ > 0) {
          const double room = static_cast<double>(area_.UsableWidth) * kMeasureDpi / std::max(area_.XDpi, 1);
          const double bytes = room * static_cast<double>(lastBytes_) / lastWidth_;
          const std::size_t again = Guess(first, bytes >= 1 ? static_cast<std::size_t>(std::min(bytes, 1e15)) : 0);
          if (again > good && again < bad) {
            if (Fits(first, again))
              good = again;
            else
              bad = again;
          }
        }
      }
    }
    for (std::size_t step = 1; bad == 0; step *= 2) {
      if (good == count) break;
      const std::size_t probe = std::min(count, good + step);
      if (Fits(first, probe))
        good = probe;
      else
        bad = probe;
    }
    while (bad > good + 1) {
      const std::size_t middle = good + (bad - good) / 2;
      if (Fits(first, middle))
        good = middle;
      else
        bad = middle;
    }
    lastLineBytes_ = JoinedSize(first, good);
    return good;
  }

 private:
  // Before anything is measured, the words of a few thousand bytes: a whole paragraph of ordinary length.
  static constexpr std::size_t kFirstGuessBytes = 4096;

  // The end of the run from `first` of at most `bytes` bytes, one word at least.
  std::size_t Guess(std::size_t first, std::size_t bytes) const {
    std::size_t last = first + 1;
    for (std::size_t used = words_[first].size(); last < words_.size() && used + 1 + words_[last].size() <= bytes;
         ++last)
      used += 1 + words_[last].size();
    return last;
  }

  std::size_t JoinedSize(std::size_t first, std::size_t last) const {
    std::size_t size = last - first - 1;
    for (std::size_t i = first; i < last; ++i) size += words_[i].size();
    return size;
  }

  bool Fits(std::size_t first, std::size_t last) {
    // Known from the words' widths when the line is clear of the edge by more than the font can move it:
    // from the sum of all its words, or, better, from a run of the same start measured before, with the
    // words between the two runs and the gaps where they meet.
    double estimate = 0, slack = std::numeric_limits<double>::infinity();
    if (unknown_[last] == unknown_[first]) {
      const double gaps = static_cast<double>(last - first - 1);
      estimate = sums_[last] - sums_[first] + gaps * widths_.Space();
      slack = (gaps + 2) * widths_.Slack() + slacks_[last] - slacks_[first];
    }
    if (measuredFirst_ == first && unknown_[last] == unknown_[measuredLast_]) {
      const std::size_t low = std::min(last, measuredLast_), high = std::max(last, measuredLast_);
      const double words = sums_[high] - sums_[low] + static_cast<double>(high - low) * widths_.Space();
      const double near = static_cast<double>(high - low) * 2 * widths_.Slack() + slacks_[high] - slacks_[low];
      if (near < slack) {
        estimate = measuredWidth_ + (last > measuredLast_ ? words : -words);
        slack = near;
      }
    }
    if (std::isfinite(slack)) {
      const bool fits = ScaledPixels(estimate + slack, area_.XDpi) <= area_.UsableWidth;
      if (fits || ScaledPixels(estimate - slack, area_.XDpi) > area_.UsableWidth) {
        lastWidth_ = estimate;
        lastBytes_ = JoinedSize(first, last);
        return fits;
      }
    }
    const std::string line = Joined(words_, first, last);
    lastWidth_ = measurer_.Width(line);
    lastBytes_ = line.size();
    measuredFirst_ = first;
    measuredLast_ = last;
    measuredWidth_ = lastWidth_;
    return ScaledPixels(lastWidth_, area_.XDpi) <= area_.UsableWidth;
  }

  const std::vector<std::string>& words_;
  const TTextArea& area_;
  TTextWordWidths& widths_;
  TTextMeasurer& measurer_;
  // Of the words before each: the sum of the widths and of the slacks of those known, and the count of
  // those too long to be known.
  std::vector<double> sums_, slacks_;
  std::vector<std::size_t> unknown_;
  // The run last measured whole, from its first word to the word after its last, and its width.
  std::size_t measuredFirst_ = SIZE_MAX, measuredLast_ = 0;
  double measuredWidth_ = 0;
  std::size_t lastLineBytes_ = 0;  // of the line made before, if any
  std::size_t lastBytes_ = 0;      // of the last run measured, and its width
  double lastWidth_ = 0;
};

void Wrap(const std::vector<std::string>& words, TTextAlignment alignment, const TTextArea& area,
          TTextWordWidths& widths, std::vector<std::string>& lines) {
  TWrapper wrapper(words, area, widths);
  TTextMeasurer& measurer = widths.Measurer();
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
                      TTextAlignment alignment, const TTextArea& area, TTextWordWidths& widths,
                      std::vector<std::string>& lines) {
  for (std::size_t at = first; at < last; ++at) {
    const std::vector<std::string> words = SplitWords(fileLines[at]);
    if (words.empty())
      lines.emplace_back();
    else
      Wrap(words, alignment, area, widths, lines);
  }
}

int LineHeight(const TTextArea& area, TTextMeasurer& measurer) {
  return std::max(1, ScaledPixels(measurer.Height(kLineHeightSample), area.YDpi));
}

// A line taller than the page still prints, one per page.
int LinesPerPage(const TTextArea& area, int lineHeight) {
  return static_cast<int>(std::clamp<long long>(area.UsableHeight / lineHeight, 1, INT32_MAX));
}

TTextLayout Paged(std::vector<std::string> lines, const TTextArea& area, TTextMeasurer& measurer) {
  TTextLayout layout;
  layout.Lines = std::move(lines);
  layout.LineHeight = LineHeight(area, measurer);
  layout.LinesPerPage = LinesPerPage(area, layout.LineHeight);
  const std::size_t perPage = static_cast<std::size_t>(layout.LinesPerPage);
  layout.PageCount = static_cast<int>(std::max<std::size_t>(1, (layout.Lines.size() + perPage - 1) / perPage));
  return layout;
}

// Below this many file lines for each thread, starting a thread and its fonts costs more than it saves.
// The file is shared out in pieces of this many lines, taken by the threads one after the other as each is
// done, so that a thread slowed down by whatever else the machine runs holds up no one.
constexpr std::size_t kLinesPerPiece = 2048;
// A window of a file holds about this many bytes (and a line longer than that alone): with the index, all
// the memory a layout keeps.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
constexpr std::size_t kReadBytes = std::size_t{64} << 10;

// Runs `work` for 0 on this thread and for 1 to count - 1 on threads of their own; every one is waited
// for before the first failure is reported, as a work still running uses what the caller holds.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::future<void>> others;
  for (std::size_t index = 1; index < count; ++index) others.push_back(std::async(std::launch::async, work, index));
  std::exception_ptr failure;
  try {
    work(0);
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
}

// Threads that each wrap their part of a window with a measurer made on the thread itself: pango's
// objects belong to the font map of the thread that made them, which no two threads may use at once. The
// threads stay for the whole file and meet the reading thread at two barriers a window.
class TLayoutTeam {
 public:
  using TWork = std::function<void(std::size_t part, TTextMeasurer& measurer)>;

  TLayoutTeam(std::size_t helpers, const TTextMeasurerFactory& make, TWork work)
      : make_(make), work_(std::move(work)), start_(static_cast<std::ptrdiff_t>(helpers + 1)),
        done_(static_cast<std::ptrdiff_t>(helpers + 1)), failures_(helpers + 1) {
    for (std::size_t index = 1; index <= helpers; ++index) {
      try {
        threads_.emplace_back([this, index] { Help(index); });
      } catch (...) {
        // A thread that could not start: the others go on without it.
        start_.arrive_and_drop();
        done_.arrive_and_drop();
      }
    }
  }
  ~TLayoutTeam() {
    finished_ = true;
    start_.arrive_and_wait();
    for (std::thread& thread : threads_) thread.join();
  }
  TLayoutTeam(const TLayoutTeam&) = delete;
  TLayoutTeam& operator=(const TLayoutTeam&) = delete;

  std::size_t Parts() const { return threads_.size() + 1; }

  // The work of part 0 here with `own`, each other part on its thread; every part is waited for, then
  // the first failure is reported.
  void Run(TTextMeasurer& own) {
    start_.arrive_and_wait();
    try {
      work_(0, own);
    } catch (...) {
      failures_[0] = std::current_exception();
    }
    done_.arrive_and_wait();
    for (const std::exception_ptr& failure : failures_)
      if (failure) std::rethrow_exception(failure);
  }

 private:
  void Help(std::size_t index) {
    std::unique_ptr<TTextMeasurer> own;
    try {
      own = make_();
    } catch (...) {
      failures_[index] = std::current_exception();
    }
    for (;;) {
      start_.arrive_and_wait();
      if (finished_) return;
      try {
        if (own) work_(index, *own);
      } catch (...) {
        failures_[index] = std::current_exception();
      }
      done_.arrive_and_wait();
    }
  }

  const TTextMeasurerFactory& make_;
  TWork work_;
  std::barrier<> start_, done_;
  bool finished_ = false;  // set before the last start, read after it
  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> threads_;
};

void ThrowIfStopRequested(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Exception(kTextStopped);
}

struct TFileLine {
  std::uint64_t Offset = 0;
  std::string Bytes;  // as stored
};

struct TLaidLine {
  std::uint64_t LineOffset = 0;
  std::uint32_t FirstWord = 0, Words = 0;
  bool Ends = false;
};

void LayOutFileLines(std::span<const TFileLine> lines, TTextAlignment alignment, const TTextArea& area,
                     TTextWordWidths& widths, const std::stop_token& stop, std::vector<TLaidLine>& laid) {
  for (const TFileLine& line : lines) {
    ThrowIfStopRequested(stop);
    if (alignment == taAsWritten) {
      laid.push_back({line.Offset, 0, 0, true});
      continue;
    }
    const std::vector<std::string> words = SplitWords(RepairUtf8(line.Bytes));
    if (words.empty()) {
      laid.push_back({line.Offset, 0, 0, true});
      continue;
    }
    TWrapper wrapper(words, area, widths);
    for (std::size_t first = 0; first < words.size();) {
      const std::size_t last = wrapper.LineEnd(first);
      laid.push_back({line.Offset, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first),
                      last == words.size()});
      first = last;
    }
  }
}

void AppendNumber(std::string& to, std::uint64_t value) {
  while (value >= 0x80) {
    to.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  to.push_back(static_cast<char>(value));
}

std::uint64_t ReadNumber(const std::string& from, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; at < from.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(from[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  return value;
}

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
  TTextWordWidths widths(measurer);
  LayOutParagraphs(fileLines, 0, fileLines.size(), alignment, area, widths, lines);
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
    TTextWordWidths widths(own ? *own : *made);
    for (std::size_t piece = next++; piece < pieces && !failed; piece = next++) {
      const std::size_t first = piece * kLinesPerPiece;
      LayOutParagraphs(fileLines, first, std::min(fileLines.size(), first + kLinesPerPiece), alignment, area, widths,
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
  OnThreads(helpers + 1, [&](std::size_t index) { guarded(index == 0 ? measurer.get() : nullptr); });
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (const auto& piece : laidOut) count += piece.size();
  lines.reserve(count);
  for (auto& piece : laidOut) lines.insert(lines.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
  return Paged(std::move(lines), area, *measurer);
}

TTextPages LayOutTextFile(TJobData& data, TTextAlignment alignment, const TTextArea& area,
                          const TTextMeasurerFactory& makeMeasurer, unsigned threads, const std::stop_token& stop) {
  const std::unique_ptr<TTextMeasurer> measurer = makeMeasurer();
  TTextPages pages;
  pages.LineHeight = LineHeight(area, *measurer);
  pages.LinesPerPage = LinesPerPage(area, pages.LineHeight);
  const auto perPage = static_cast<std::uint64_t>(pages.LinesPerPage);
  // Lines kept as written need no measure: one thread reads them.
  const std::size_t workers = alignment == taAsWritten ? 1 : std::max(threads, 1U);
  std::vector<std::vector<TLaidLine>> laid(workers);
  // Each part's words, measured by its own measurer on its own thread, kept from window to window.
  std::vector<std::unique_ptr<TTextWordWidths>> widths(workers);
  std::vector<TFileLine> window;
  std::size_t parts = 1;
  // Each part of a window on a thread of its own, this one among them.
  TLayoutTeam team(workers - 1, makeMeasurer, [&](std::size_t index, TTextMeasurer& measuring) {
    laid[index].clear();
    if (!widths[index]) widths[index] = std::make_unique<TTextWordWidths>(measuring);
    const std::size_t first = window.size() * index / parts, last = window.size() * (index + 1) / parts;
    LayOutFileLines(std::span<const TFileLine>(window).subspan(first, last - first), alignment, area, *widths[index],
                    stop, laid[index]);
  });
  parts = team.Parts();
  TTextLineReader reader(data);
  reader.Seek(0);
  for (bool more = true; more;) {
    window.clear();
    std::size_t bytes = 0;
    while (window.size() < parts * kLinesPerPiece && bytes < kWindowBytes) {
      TFileLine line;
      if (!reader.Next(line.Bytes, line.Offset)) {
        more = false;
        break;
      }
      bytes += line.Bytes.size();
      window.push_back(std::move(line));
    }
    ThrowIfStopRequested(stop);
    team.Run(*measurer);
    for (std::size_t index = 0; index < parts; ++index) {
      for (const TLaidLine& line : laid[index]) {
        if (pages.LineCount % perPage == 0) pages.Starts.push_back({line.LineOffset, pages.Lines.size(), line.FirstWord});
        AppendNumber(pages.Lines, std::uint64_t{line.Words} * 2 + (line.Ends ? 1 : 0));
        ++pages.LineCount;
      }
    }
  }
  pages.Lines.shrink_to_fit();
  pages.PageCount = static_cast<int>(std::clamp<std::size_t>(pages.Starts.size(), 1, INT32_MAX));
  return pages;
}

TTextLineReader::TTextLineReader(TJobData& data) : data_(data), buffer_(kReadBytes) {}

void TTextLineReader::Seek(std::uint64_t offset) {
  if (offset == 0) {
    char start[kByteOrderMark.size()] = {};
    const std::size_t got = data_.ReadAt(0, start, sizeof start);
    if (std::string_view(start, got) == kByteOrderMark) offset = kByteOrderMark.size();
  }
  if (offset >= bufferStart_ && offset <= bufferStart_ + end_) {
    at_ = static_cast<std::size_t>(offset - bufferStart_);
    return;
  }
  bufferStart_ = offset;
  at_ = end_ = 0;
}

bool TTextLineReader::Fill() {
  bufferStart_ += end_;
  at_ = end_ = 0;
  if (bufferStart_ > static_cast<std::uint64_t>(INT64_MAX)) return false;
  end_ = data_.ReadAt(static_cast<std::int64_t>(bufferStart_), buffer_.data(), buffer_.size());
  return end_ > 0;
}

bool TTextLineReader::Next(std::string& line, std::uint64_t& start) {
  line.clear();
  if (at_ == end_ && !Fill()) return false;
  start = bufferStart_ + at_;
  for (;;) {
    const char* const from = buffer_.data() + at_;
    const char* const to = buffer_.data() + end_;
    const char* const stop = std::find_if(from, to, [](char c) { return c == '\n' || c == '\r'; });
    line.append(from, stop);
    at_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop != to) {
      ++at_;
      // A CRLF is one break, also when the buffer ends between its two bytes.
      if (*stop == '\r' && (at_ < end_ || Fill()) && buffer_[at_] == '\n') ++at_;
      return true;
    }
    // The last line, without a break.
    if (!Fill()) return true;
  }
}

TTextPageLines::TTextPageLines(TJobData& data, const TTextPages& pages, TTextAlignment alignment,
                               const TTextArea& area, TTextMeasurer& measurer)
    : reader_(data), pages_(pages), alignment_(alignment), area_(area), measurer_(measurer) {}

bool TTextPageLines::Load(std::uint64_t offset) {
  reader_.Seek(offset);
  return LoadNext();
}

bool TTextPageLines::LoadNext() {
  std::string stored;
  loaded_ = reader_.Next(stored, offset_);
  line_ = loaded_ ? RepairUtf8(stored) : std::string();
  words_.clear();
  if (loaded_ && alignment_ != taAsWritten) words_ = SplitWords(line_);
  return loaded_;
}

const std::vector<std::string>& TTextPageLines::Page(int number) {
  page_.clear();
  if (number < 1 || static_cast<std::size_t>(number) > pages_.Starts.size()) return page_;
  const TTextPageStart& start = pages_.Starts[static_cast<std::size_t>(number) - 1];
  if ((!loaded_ || offset_ != start.LineOffset) && !Load(start.LineOffset)) return page_;
  std::size_t word = start.FirstWord;
  std::size_t at = static_cast<std::size_t>(start.LinesAt);
  for (int count = 0; count < pages_.LinesPerPage && at < pages_.Lines.size(); ++count) {
    const std::uint64_t entry = ReadNumber(pages_.Lines, at);
    const std::size_t words = static_cast<std::size_t>(std::min<std::uint64_t>(entry / 2, words_.size() - std::min(word, words_.size())));
    const bool ends = entry % 2 != 0;
    if (alignment_ == taAsWritten) {
      page_.push_back(line_);
    } else if (words == 0) {
      page_.emplace_back();
    } else {
      std::string line = Joined(words_, word, word + words);
      // A paragraph's last line keeps its natural spacing.
      if (alignment_ == taJustify && !ends) Justify(line, area_, measurer_);
      page_.push_back(std::move(line));
    }
    word += words;
    if (ends) {
      word = 0;
      if (!LoadNext()) break;
    }
  }
  return page_;
}

}  // namespace kestrane
