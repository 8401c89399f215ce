#include "printing/documents/FileText.h"

#include <cairo-pdf.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/Convert.h"
#include "core/HostInfo.h"
#include "core/WriteAll.h"
#include "platform/cups/CairoHandles.h"
#include "platform/cups/CupsDeviceContext.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobData.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OwnDocument.h"
#include "printing/documents/PixelRounding.h"
#include "printing/documents/TextPageShaping.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane {
namespace {

// Pages are shaped ahead by batches, each team of shapers sharing a batch between its threads: enough
// for the shaping to keep up with the drawing, few enough to leave the drawing its core.
constexpr std::size_t kPagesPerBatch = 4;
constexpr unsigned kShapersPerTeam = 2;

cairo_status_t WriteTo(void* closure, const unsigned char* data, unsigned int length) {
  return WriteAll(*static_cast<const int*>(closure), data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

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
    : TFileBase(std::move(filePath), printer, description),
      info_(description),
      data_(std::make_unique<TJobData>(description ? description->window : std::nullopt, FilePath())) {
  TTextFrame frame;
  {
    // Laid out on the page as it will print: a landscape page is wider and holds fewer lines.
    const TOrientationScope turned(Printer(), info_ ? info_->orientation : 0);
    frame = Frame();
  }
  layoutArea_ = frame.Area;
  const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
  // Measuring is most of the layout's work; a long file shares it between the cores, each part long
  // enough to be worth its thread and fonts.
  layout_ = LayOutTextFile(*data_, Alignment(), layoutArea_, [&style] { return std::make_unique<TTextFont>(style); },
                           UsableProcessorCount(), info_ ? info_->stop : std::stop_token());
}

TFileWTXT::~TFileWTXT() = default;

TTextAlignment TFileWTXT::Alignment() const { return static_cast<TTextAlignment>(info_ ? info_->alignment : taLeft); }

void TFileWTXT::ThrowIfStopped() const {
  if (info_ && info_->stop.stop_requested()) throw Exception(kTextStopped);
}

TTextPageLines TFileWTXT::PageLines(TTextMeasurer& measurer) {
  return TTextPageLines(*data_, layout_, Alignment(), layoutArea_, measurer);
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
  frame.PageWidth = width;
  frame.Area.UsableWidth = width - frame.Left - right;
  frame.Area.UsableHeight = height - frame.Top - bottom;
  return frame;
}

std::uint32_t TFileWTXT::PrintPages(const TPageList& pages) {
  TPrinter& printer = Printer();
  printer.SetOrientation(info_ ? info_->orientation : 0);
  const TTextFrame frame = Frame();
  // The pages before the first entry that is no number print before it fails, as they would one by one.
  std::vector<int> numbers;
  for (const std::string& entry : pages) {
    const std::optional<std::int32_t> number = TryTextToInt(entry);
    if (!number) break;
    numbers.push_back(*number);
  }
  const auto failAtNoNumber = [&] {
    if (numbers.size() < pages.size()) TextToInt(pages[numbers.size()]);
  };
  if (const std::optional<std::uint32_t> job = PrintOwnPdf(numbers, frame)) {
    failAtNoNumber();
    return *job;
  }
  return PrintInDocument(printer, pages.empty(), [&] {
    const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
    TTextFont font(style, printer.GetCanvas().Handle(), frame.Area.XDpi, frame.Area.YDpi);
    TTextFont measurer(style);
    TTextPageLines source = PageLines(measurer);
    if (numbers.size() > kPagesPerBatch) {
      PrintPagesShapedAhead(numbers, frame, font, source);
    } else {
      for (const int number : numbers) {
        ThrowIfStopped();
        printer.BeginPage();
        DrawPage(source.Page(number), frame, font, nullptr);
        printer.EndPage();
      }
    }
    failAtNoNumber();
  });
}

std::optional<std::uint32_t> TFileWTXT::PrintOwnPdf(const std::vector<int>& numbers, const TTextFrame& frame) {
  if (numbers.empty()) return std::nullopt;
  std::optional<TOwnPdf> own = BeginOwnPdf(Printer(), FilePath());
  if (!own) return std::nullopt;
  DrawPdf(numbers, frame, own->Mode, own->File.get());
  return SubmitOwnPdf(Printer(), *own);
}

void TFileWTXT::DrawPdf(const std::vector<int>& numbers, const TTextFrame& frame, const DeviceMode& mode, int fd) {
  // As the printer's device context draws a document: one document, so one set of font subsets, written
  // to its file page by page.
  const TPageGeometry g = PageGeometry(mode);
  int target = fd;
  const CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(WriteTo, &target, g.WidthPoints, g.HeightPoints));
  CairoPtr cairo(cairo_create(surface.get()));
  {
    const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
    TTextFont font(style, cairo.get(), frame.Area.XDpi, frame.Area.YDpi);
    TTextFont measurer(style);
    TTextPageLines source = PageLines(measurer);
    for (const int number : numbers) {
      ThrowIfStopped();
      SetUpPrinterPage(surface.get(), cairo.get(), mode);
      DrawPage(source.Page(number), frame, font, nullptr);
      cairo_show_page(cairo.get());
    }
  }
  cairo.reset();
  cairo_surface_finish(surface.get());
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
    throw Exception(fmt::format("Unable to write the text's PDF: {}", cairo_status_to_string(status)));
}

void TFileWTXT::PrintPagesShapedAhead(const std::vector<int>& numbers, const TTextFrame& frame, TTextFont& font,
                                      TTextPageLines& source) {
  TPrinter& printer = Printer();
  const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
  // One core stays with the drawing.
  TTextPageShaping shaping(style, frame.Area.XDpi, frame.Area.YDpi,
                           std::clamp(UsableProcessorCount() - 1, 1U, kShapersPerTeam));
  // A batch's lines, kept while they are shaped and drawn: a vector moved keeps its strings in place.
  struct TBatch {
    std::vector<std::string> Lines;
    std::vector<std::size_t> PageEnds;
    TLineTexts Texts;  // a line too long to be set whole is drawn in pieces, not shaped ahead
  };
  const auto batchOf = [&](std::size_t firstPage) {
    TBatch batch;
    for (std::size_t page = firstPage; page < std::min(numbers.size(), firstPage + kPagesPerBatch); ++page) {
      const std::vector<std::string>& lines = source.Page(numbers[page]);
      batch.Lines.insert(batch.Lines.end(), lines.begin(), lines.end());
      batch.PageEnds.push_back(batch.Lines.size());
    }
    for (const std::string& line : batch.Lines)
      batch.Texts.push_back(line.size() > kLongLineBytes ? std::string_view() : std::string_view(line));
    return batch;
  };
  TBatch batch = batchOf(0);
  for (std::size_t start = 0; start < numbers.size(); start += kPagesPerBatch) {
    ThrowIfStopped();
    TBatch next = batchOf(start + kPagesPerBatch);
    const std::vector<TShapedLine>* shaped = nullptr;
    std::size_t offset = 0;
    for (std::size_t page = 0; page < batch.PageEnds.size(); ++page) {
      printer.BeginPage();
      // Shaped for the page as the printer has set it up.
      if (!shaped) shaped = &shaping.Lines(batch.Texts, next.Texts, printer.GetCanvas().Handle());
      const std::size_t end = batch.PageEnds[page];
      DrawPage(std::span<const std::string>(batch.Lines).subspan(offset, end - offset), frame, font,
               shaped->data() + offset);
      offset = end;
      printer.EndPage();
    }
    batch = std::move(next);
  }
}

void TFileWTXT::DrawPage(std::span<const std::string> lines, const TTextFrame& frame, TTextFont& font,
                         const TShapedLine* shaped) const {
  const TTextAlignment alignment = Alignment();
  // Only a centred or right-aligned line starts where its width puts it.
  const bool byWidth = alignment == taCenter || alignment == taRight;
  const auto left = [&](double width) {
    if (!byWidth) return static_cast<double>(frame.Left);
    const double spare = static_cast<double>(frame.Area.UsableWidth) - width;
    return frame.Left + (alignment == taCenter ? NearestPixel(spare * 0.5) : spare);
  };
  double y = frame.Top;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const std::string& text = lines[at];
    if (text.size() > kLongLineBytes) {
      font.DrawLong(left(byWidth ? font.Width(text) : 0), y, text, static_cast<double>(frame.PageWidth));
    } else if (shaped) {
      // Set once, for its width and its drawing alike.
      PangoLayout* line = shaped[at].get();
      font.Draw(left(byWidth ? font.Width(line) : 0), y, line);
    } else {
      font.Set(text);
      font.Draw(left(byWidth ? font.Width() : 0), y);
    }
    y += layout_.LineHeight;
  }
}

}  // namespace kestrane
