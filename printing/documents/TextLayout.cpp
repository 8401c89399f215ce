#include "printing/documents/TextLayout.h"

#include <algorithm>
#include <cmath>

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

void Wrap(const std::vector<std::string>& words, TTextAlignment alignment, const TTextArea& area,
          TTextMeasurer& measurer, std::vector<std::string>& lines) {
  std::string current = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string candidate = current + " " + words[i];
    if (ScaledPixels(measurer.Width(candidate), area.XDpi) <= area.UsableWidth) {
      current = candidate;
      continue;
    }
    if (alignment == taJustify) Justify(current, area, measurer);
    lines.push_back(std::move(current));
    current = words[i];
  }
  // A paragraph's last line keeps its natural spacing.
  lines.push_back(std::move(current));
}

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
  TTextLayout layout;
  layout.LineHeight = std::max(1, ScaledPixels(measurer.Height(kLineHeightSample), area.YDpi));
  if (alignment == taAsWritten) {
    layout.Lines = fileLines;
  } else {
    for (const std::string& line : fileLines) {
      const std::vector<std::string> words = SplitWords(line);
      if (words.empty())
        layout.Lines.emplace_back();
      else
        Wrap(words, alignment, area, measurer, layout.Lines);
    }
  }
  // A line taller than the page still prints, one per page.
  layout.LinesPerPage = static_cast<int>(std::clamp<long long>(area.UsableHeight / layout.LineHeight, 1, INT32_MAX));
  const std::size_t perPage = static_cast<std::size_t>(layout.LinesPerPage);
  layout.PageCount = static_cast<int>(std::max<std::size_t>(1, (layout.Lines.size() + perPage - 1) / perPage));
  return layout;
}

}  // namespace kestrane
