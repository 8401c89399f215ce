#include "printing/documents/FileText.h"

#include <algorithm>

#include "core/Convert.h"
#include "core/HostInfo.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OwnDocument.h"
#include "printing/documents/PixelRounding.h"
#include "printing/documents/TextPageShaping.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane {
namespace {

// Measuring is most of a long file's layout; beyond a few threads the joins cost more than they save.
constexpr unsigned kMaxLayoutThreads = 4;
// Pages are shaped ahead by batches, each team of shapers sharing a batch between its threads: enough
// for the shaping to keep up with the drawing, few enough to leave the drawing its core.
constexpr std::size_t kPagesPerBatch = 4;
constexpr unsigned kShapersPerTeam = 2;

// A margin below zero would put text outside the printable area, and would let a page make the
// usable width, and so the work of justifying, as large as it likes.
double Margin(const Json& entry, const char* key) { return std::max(0.0, JsonDouble(entry, key, 0.5)); }

// The orientation the text prints in, while the layout reads the page size.
class TOrientationScope {
 public:
  TOrientationScope(TPrinter& printer, int orientation) : printer_(printer), previous_(printer.GetOrientation()) {
    printer_.SetOrientation(orientation);
  }
  ~TOrientationScope() {
    try {
      printer_.SetOrientation(previous_);
    } catch (...) {  // NOLINT(bugprone-empty-catch) the layout's own failure is the one to report
    }
  }
  TOrientationScope(const TOrientationScope&) = delete;
  TOrientationScope& operator=(const TOrientationScope&) = delete;

 private:
  TPrinter& printer_;
  int previous_;
};

}  // namespace

std::unique_ptr<TFileBase> TJobFileTXTInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileWTXT>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateTextFileInfo(const Json& entry) {
  auto info = std::make_unique<TJobFileTXTInfo>();
  info->font_name = JsonString(entry, "font_name");
  info->color = JsonString(entry, "color", "#000000");
  const std::int64_t size = JsonInt(entry, "font_size", kDefaultTextFontSize);
  // A size of 0 or less has no height to divide the page by.
  info->font_size =
      size <= 0 ? kDefaultTextFontSize : static_cast<std::int32_t>(std::min<std::int64_t>(size, kMaxTextFontSize));
  info->margin_left = Margin(entry, "margin_left");
  info->margin_top = Margin(entry, "margin_top");
  info->margin_right = Margin(entry, "margin_right");
  info->margin_bottom = Margin(entry, "margin_bottom");
  info->bold = JsonBool(entry, "bold");
  info->italic = JsonBool(entry, "italic");
  info->underline = JsonBool(entry, "underline");
  info->strikethrough = JsonBool(entry, "strikethrough");
  info->alignment = CheckedEntryInt(entry, "alignment", 0, 0, taAsWritten, "FileInfo invalid. Alignment out of range");
  info->orientation = CheckedEntryInt(entry, "orientation", 0, 0, 3, "FileInfo invalid. Orientation out of range");
  return info;
}

void RegisterTextFileType() { RegisterJobFileType(6, CreateTextFileInfo); }

TTextStyle TextStyleOf(const TJobFileTXTInfo& info) {
  TTextStyle style;
  style.Face = info.font_name;
  style.Size = info.font_size <= 0 ? kDefaultTextFontSize : std::min(info.font_size, kMaxTextFontSize);
  style.Bold = info.bold;
  style.Italic = info.italic;
  style.Underline = info.underline;
  style.StrikeOut = info.strikethrough;
  int length = 0;
  style.Color = ParseHtmlColor(info.color, length, kBlack);
  return style;
}

TFileWTXT::TFileWTXT(std::string filePath, TPrinter& printer, TJobFileTXTInfo* description)
    : TFileBase(std::move(filePath), printer, description), info_(description) {
  const std::vector<std::string> lines = ReadTextLines(FilePath());
  TTextFrame frame;
  {
    // Laid out on the page as it will print: a landscape page is wider and holds fewer lines.
    const TOrientationScope turned(Printer(), info_ ? info_->orientation : 0);
    frame = Frame();
  }
  const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
  // Measuring is most of the layout's work; a long file shares it between a few cores.
  const unsigned threads = std::min(UsableProcessorCount(), kMaxLayoutThreads);
  layout_ = LayOutText(lines, info_ ? static_cast<TTextAlignment>(info_->alignment) : taLeft, frame.Area,
                       [&style] { return std::make_unique<TTextFont>(style); }, threads);
}

TTextFrame TFileWTXT::Frame() {
  TPrinter& printer = Printer();
  TTextFrame frame;
  frame.Area.XDpi = printer.GetXDPI();
  frame.Area.YDpi = printer.GetYDPI();
  const double xDpi = frame.Area.XDpi, yDpi = frame.Area.YDpi;
  const TJobFileTXTInfo defaults;
  const TJobFileTXTInfo& info = info_ ? *info_ : defaults;
  frame.Left = NearestPixel(xDpi * info.margin_left);
  frame.Top = NearestPixel(yDpi * info.margin_top);
  const long long right = NearestPixel(xDpi * info.margin_right);
  const long long bottom = NearestPixel(yDpi * info.margin_bottom);
  long long width = 0, height = 0;
  if (HasCustomPaperSize()) {
    TCustomPaperSize paper = *CustomPaperSize();
    paper.ConvertTo(puInches);
    width = NearestPixel(xDpi * paper.width);
    height = NearestPixel(yDpi * paper.height);
  } else {
    width = printer.GetPageWidth();
    height = printer.GetPageHeight();
  }
  frame.Area.UsableWidth = width - frame.Left - right;
  frame.Area.UsableHeight = height - frame.Top - bottom;
  return frame;
}

std::uint32_t TFileWTXT::PrintPages(const TPageList& pages) {
  TPrinter& printer = Printer();
  printer.SetOrientation(info_ ? info_->orientation : 0);
  const TTextFrame frame = Frame();
  return PrintInDocument(printer, pages.empty(), [&] {
    TTextFont font(info_ ? TextStyleOf(*info_) : TTextStyle(), printer.GetCanvas().Handle(), frame.Area.XDpi,
                   frame.Area.YDpi);
    // The pages before the first entry that is no number print before it fails, as they would one by one.
    std::vector<int> numbers;
    for (const std::string& entry : pages) {
      const std::optional<std::int32_t> number = TryTextToInt(entry);
      if (!number) break;
      numbers.push_back(*number);
    }
    if (numbers.size() > kPagesPerBatch) {
      PrintPagesShapedAhead(numbers, frame, font);
    } else {
      for (const int number : numbers) {
        printer.BeginPage();
        DrawPage(number, frame, font, nullptr);
        printer.EndPage();
      }
    }
    if (numbers.size() < pages.size()) TextToInt(pages[numbers.size()]);
  });
}

void TFileWTXT::PrintPagesShapedAhead(const std::vector<int>& numbers, const TTextFrame& frame, TTextFont& font) {
  TPrinter& printer = Printer();
  const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
  // One core stays with the drawing.
  TTextPageShaping shaping(style, frame.Area.XDpi, frame.Area.YDpi,
                           std::clamp(UsableProcessorCount() - 1, 1U, kShapersPerTeam));
  const auto texts = [&](std::size_t firstPage) {
    TLineTexts batch;
    for (std::size_t page = firstPage; page < std::min(numbers.size(), firstPage + kPagesPerBatch); ++page) {
      const auto [first, last] = PageLines(numbers[page]);
      for (std::size_t at = first; at < last; ++at) batch.emplace_back(layout_.Lines[at]);
    }
    return batch;
  };
  TLineTexts batch = texts(0);
  for (std::size_t start = 0; start < numbers.size(); start += kPagesPerBatch) {
    TLineTexts next = texts(start + kPagesPerBatch);
    const std::vector<TShapedLine>* shaped = nullptr;
    std::size_t offset = 0;
    for (std::size_t page = start; page < std::min(numbers.size(), start + kPagesPerBatch); ++page) {
      printer.BeginPage();
      // Shaped for the page as the printer has set it up.
      if (!shaped) shaped = &shaping.Lines(batch, next, printer.GetCanvas().Handle());
      DrawPage(numbers[page], frame, font, shaped->data() + offset);
      const auto [first, last] = PageLines(numbers[page]);
      offset += last - first;
      printer.EndPage();
    }
    batch = std::move(next);
  }
}

std::pair<std::size_t, std::size_t> TFileWTXT::PageLines(int number) const {
  const long long perPage = layout_.LinesPerPage;
  const long long count = static_cast<long long>(layout_.Lines.size());
  const long long first = std::max(0LL, (static_cast<long long>(number) - 1) * perPage);
  const long long last = std::max(first, std::min(count, (static_cast<long long>(number) - 1) * perPage + perPage));
  return {static_cast<std::size_t>(std::min(first, count)), static_cast<std::size_t>(std::min(last, count))};
}

void TFileWTXT::DrawPage(int number, const TTextFrame& frame, TTextFont& font, const TShapedLine* shaped) {
  const auto [first, last] = PageLines(number);
  const auto alignment = static_cast<TTextAlignment>(info_ ? info_->alignment : taLeft);
  double y = frame.Top;
  for (std::size_t at = first; at < last; ++at) {
    const std::string& line = layout_.Lines[at];
    PangoLayout* kept = shaped ? shaped[at - first].get() : nullptr;
    const auto width = [&] { return kept ? font.Width(kept) : font.Width(line); };
    double x = frame.Left;
    if (alignment == taCenter)
      x += NearestPixel((static_cast<double>(frame.Area.UsableWidth) - width()) * 0.5);
    else if (alignment == taRight)
      x += static_cast<double>(frame.Area.UsableWidth) - width();
    if (kept)
      font.Draw(x, y, kept);
    else
      font.Draw(x, y, line);
    y += layout_.LineHeight;
  }
}

}  // namespace kestrane
