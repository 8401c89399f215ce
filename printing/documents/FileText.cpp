#include "printing/documents/FileText.h"

#include <cairo-pdf.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <future>

#include "core/Convert.h"
#include "core/HostInfo.h"
#include "core/WriteAll.h"
#include "platform/cups/CairoHandles.h"
#include "platform/cups/CupsDeviceContext.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/JoinedPdf.h"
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
// A pass of the renderer's own PDF is drawn in parts, each into a PDF of its own, then joined: cairo
// writes a PDF on one thread, at about a millisecond a page. Below this many pages a part's font lookups
// and font subset cost more than they save. The threads take the parts one after the other, a few each,
// so that a thread slowed down by whatever else the machine runs holds up no one, and the parts are
// joined as they come while the last ones are still drawn.
constexpr std::size_t kMinPagesPerPart = 16;
constexpr std::size_t kPartsPerThread = 4;

cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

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
    : TFileBase(std::move(filePath), printer, description), info_(description) {
  const std::vector<std::string> lines = ReadTextLines(FilePath());
  TTextFrame frame;
  {
    // Laid out on the page as it will print: a landscape page is wider and holds fewer lines.
    const TOrientationScope turned(Printer(), info_ ? info_->orientation : 0);
    frame = Frame();
  }
  const TTextStyle style = info_ ? TextStyleOf(*info_) : TTextStyle();
  // Measuring is most of the layout's work; a long file shares it between the cores, each part long
  // enough to be worth its thread and fonts.
  layout_ = LayOutText(lines, info_ ? static_cast<TTextAlignment>(info_->alignment) : taLeft, frame.Area,
                       [&style] { return std::make_unique<TTextFont>(style); }, UsableProcessorCount());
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
    TTextFont font(info_ ? TextStyleOf(*info_) : TTextStyle(), printer.GetCanvas().Handle(), frame.Area.XDpi,
                   frame.Area.YDpi);
    if (numbers.size() > kPagesPerBatch) {
      PrintPagesShapedAhead(numbers, frame, font);
    } else {
      for (const int number : numbers) {
        printer.BeginPage();
        DrawPage(number, frame, font, nullptr);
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
  // The parts are let go once the document is with the printer.
  TJoinedPdf joined;
  try {
    WritePdf(numbers, frame, own->Mode, own->File.get(), joined);
  } catch (const Exception&) {
    // A PDF that cannot be made here (qpdf missing): the canvas prints the pass, and reports a failure
    // of the drawing itself.
    return std::nullopt;
  }
  return SubmitOwnPdf(Printer(), *own);
}

void TFileWTXT::WritePdf(const std::vector<int>& numbers, const TTextFrame& frame, const DeviceMode& mode, int fd,
                         TJoinedPdf& joined) const {
  const std::size_t parts = std::clamp<std::size_t>(numbers.size() / kMinPagesPerPart, 1,
                                                    std::size_t{UsableProcessorCount()} * kPartsPerThread);
  if (parts == 1) {
    int target = fd;
    DrawPdf(numbers, frame, mode, 0, WriteTo, &target);
    return;
  }
  const std::size_t threads = std::min<std::size_t>(UsableProcessorCount(), parts);
  std::vector<std::promise<std::string>> drawn(parts);
  std::vector<std::future<std::string>> results;
  for (auto& part : drawn) results.push_back(part.get_future());
  std::atomic<std::size_t> next = 0;
  // After a failure the parts not yet drawn are left, each with the failure of its own that nobody reads.
  std::atomic<bool> failed = false;
  const auto draw = [&](unsigned thread) {
    for (std::size_t part = next++; part < parts; part = next++) {
      try {
        if (failed) throw Exception("The text's PDF was abandoned");
        const std::size_t first = numbers.size() * part / parts, last = numbers.size() * (part + 1) / parts;
        std::string pdf;
        // The threads draw at the same time, each in a font instance of its own.
        DrawPdf(std::span<const int>(numbers).subspan(first, last - first), frame, mode, thread, AppendTo, &pdf);
        drawn[part].set_value(std::move(pdf));
      } catch (...) {
        failed = true;
        drawn[part].set_exception(std::current_exception());
      }
    }
  };
  std::vector<std::future<void>> workers;
  for (std::size_t thread = 0; thread < threads; ++thread)
    workers.push_back(std::async(std::launch::async, draw, static_cast<unsigned>(thread)));
  // Every part is waited for before a failure is reported: a part still drawing reads the layout.
  std::exception_ptr failure;
  for (auto& result : results) {
    try {
      std::string pdf = result.get();
      if (!failure) joined.Add(std::move(pdf));
    } catch (...) {
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  }
  for (auto& worker : workers) worker.get();
  if (failure) std::rethrow_exception(failure);
  joined.Write(fd);
}

void TFileWTXT::DrawPdf(std::span<const int> numbers, const TTextFrame& frame, const DeviceMode& mode,
                        unsigned thread, cairo_write_func_t write, void* closure) const {
  // As the printer's device context draws a document.
  const TPageGeometry g = PageGeometry(mode);
  const CairoSurfacePtr surface(cairo_pdf_surface_create_for_stream(write, closure, g.WidthPoints, g.HeightPoints));
  CairoPtr cairo(cairo_create(surface.get()));
  {
    TTextFont font(info_ ? TextStyleOf(*info_) : TTextStyle(), cairo.get(), frame.Area.XDpi, frame.Area.YDpi, thread);
    for (const int number : numbers) {
      SetUpPrinterPage(surface.get(), cairo.get(), mode);
      DrawPage(number, frame, font, nullptr);
      cairo_show_page(cairo.get());
    }
  }
  cairo.reset();
  cairo_surface_finish(surface.get());
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
    throw Exception(fmt::format("Unable to write the text's PDF: {}", cairo_status_to_string(status)));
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

void TFileWTXT::DrawPage(int number, const TTextFrame& frame, TTextFont& font, const TShapedLine* shaped) const {
  const auto [first, last] = PageLines(number);
  const auto alignment = static_cast<TTextAlignment>(info_ ? info_->alignment : taLeft);
  // Only a centred or right-aligned line starts where its width puts it.
  const bool byWidth = alignment == taCenter || alignment == taRight;
  const auto left = [&](double width) {
    if (!byWidth) return static_cast<double>(frame.Left);
    const double spare = static_cast<double>(frame.Area.UsableWidth) - width;
    return frame.Left + (alignment == taCenter ? NearestPixel(spare * 0.5) : spare);
  };
  double y = frame.Top;
  for (std::size_t at = first; at < last; ++at) {
    // Set once, for its width and its drawing alike.
    if (shaped) {
      PangoLayout* line = shaped[at - first].get();
      font.Draw(left(byWidth ? font.Width(line) : 0), y, line);
    } else {
      font.Set(layout_.Lines[at]);
      font.Draw(left(byWidth ? font.Width() : 0), y);
    }
    y += layout_.LineHeight;
  }
}

}  // namespace kestrane
