#include "printing/documents/FileTiff.h"

#include <FreeImage.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/Convert.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OwnDocument.h"
#include "platform/cups/DeviceMode.h"
#include "printing/documents/PixelRounding.h"
#include "printing/documents/TiffPageLoad.h"
#include "printing/documents/TiffPagePicture.h"
#include "printing/documents/TiffPages.h"
#include "printing/documents/TiffPdfDocument.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane {
namespace {

constexpr double kScanDpi = 300;

// The counter-clockwise angle of each rotation code.
constexpr int kAngles[] = {0, 270, 180, 90};

void Centre(TTiffPlacement& placement, double areaWidth, double areaHeight) {
  placement.Left = NearestPixel((areaWidth - placement.Width) * 0.5);
  placement.Top = NearestPixel((areaHeight - placement.Height) * 0.5);
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileTIFInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileWTIF>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateTiffFileInfo(const Json& entry) {
  auto info = std::make_unique<TJobFileTIFInfo>();
  info->grayscale = JsonBool(entry, "grayscale");
  info->auto_rotate = JsonBool(entry, "auto_rotate");
  info->auto_center = JsonBool(entry, "auto_center");
  info->rotation = static_cast<std::uint8_t>(
      CheckedEntryInt(entry, "rotation", 0, 0, 3, "FileInfo invalid. PageRotation out of range"));
  info->sizing = CheckedEntryInt(entry, "sizing", 0, 0, tsFit, "FileInfo invalid. Sizing out of range");
  return info;
}

void RegisterTiffFileType() { RegisterJobFileType(8, CreateTiffFileInfo); }

TImageResolution TiffPageResolution(unsigned dotsPerMetreX, unsigned dotsPerMetreY) {
  if (dotsPerMetreX == 0 && dotsPerMetreY == 0) return {kScanDpi, kScanDpi};
  return ResolutionFromDotsPerMetre(dotsPerMetreX, dotsPerMetreY);
}

TTiffPlacement PlaceTiffPage(const TTiffPlacementInput& in) {
  // The page is measured as it stands upright: a page stored on its side has its rows down the picture.
  const bool swap = TiffSidesSwap(in.Orientation);
  const double pixelWidth = swap ? in.PixelHeight : in.PixelWidth, pixelHeight = swap ? in.PixelWidth : in.PixelHeight;
  const double dpiX = swap ? in.Resolution.Y : in.Resolution.X, dpiY = swap ? in.Resolution.X : in.Resolution.Y;
  // In double: a wide page times a printer's resolution leaves int long before the quotient does.
  const int pw = NearestPixel(pixelWidth * in.XDpi / dpiX);
  const int ph = NearestPixel(pixelHeight * in.YDpi / dpiY);
  TTiffPlacement placement;
  placement.Orientation = in.Orientation >= 1 && in.Orientation <= 8 ? in.Orientation : 1;
  placement.Angle = kAngles[std::clamp(in.Rotation, 0, 3)];
  bool across = in.Rotation == 1 || in.Rotation == 3;
  if (in.AutoRotate && in.Rotation == 0) {
    // A landscape page turns a quarter counter-clockwise to stand upright on the sheet.
    across = pw > ph;
    placement.Angle = across ? 90 : 0;
  }
  const int width = across ? ph : pw, height = across ? pw : ph;
  // A page that does not say how large it is has no actual size: it fills the area as a scan of a sheet would.
  if (in.Sizing == tsFit || !in.HasResolution) {
    const double scale = width > 0 && height > 0 ? std::min(in.AreaWidth / width, in.AreaHeight / height) : 0;
    placement.Width = NearestPixel(width * scale);
    placement.Height = NearestPixel(height * scale);
    Centre(placement, in.AreaWidth, in.AreaHeight);
    return placement;
  }
  placement.Width = width;
  placement.Height = height;
  if (in.AutoCenter) Centre(placement, in.AreaWidth, in.AreaHeight);
  return placement;
}

TFileWTIF::TFileWTIF(std::string filePath, TPrinter& printer, TJobFileTIFInfo* description)
    : TFileBase(std::move(filePath), printer, description),
      info_(description),
      pages_(std::make_unique<TTiffPages>(FilePath())),
      pageCount_(pages_->Count()),
      faxChecked_(static_cast<std::size_t>(pageCount_), false) {}

TFileWTIF::~TFileWTIF() = default;

void TFileWTIF::CheckStoredFax(const TPageList& pages) {
  for (const std::string& page : pages) {
    const std::optional<std::int32_t> number = TryTextToInt(page);
    if (!number || *number < 1 || *number > pageCount_) continue;
    const auto index = static_cast<std::size_t>(*number - 1);
    if (faxChecked_[index]) continue;
    StoredFaxHere(*pages_, *number - 1, true, false);
    faxChecked_[index] = true;
  }
}

std::uint32_t TFileWTIF::PrintPages(const TPageList& pages) {
  CheckStoredFax(pages);
  if (const std::optional<std::uint32_t> job = PrintOwnPdf(pages)) return *job;
  TPrinter& printer = Printer();
  // A page's picture lives until its page is finished: the PDF reads it only then, and would have to copy
  // a picture that went before.
  CairoSurfacePtr shown;
  return PrintInDocument(printer, pages.empty(), [&] {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      shown = PrintPage(TextToInt(pages[i]));
      if (i + 1 < pages.size()) printer.NewPage();
    }
  });
}

TTiffPlacement TFileWTIF::Place(int number, int& width, int& height) {
  // FreeImage does not check the index itself.
  if (number < 1 || number > pageCount_) throw EImageError(fmt::format("TIF page {} does not exist.", number));
  const TTiffPageHeader& header = pages_->Header(number - 1);
  // Bytes first: a one-bit A3 scan at 600 dpi has more pixels than a colour photo, in a 24th of the memory.
  const std::uint64_t pixels = std::uint64_t{header.Width} * header.Height;
  if (TiffPageBytes(header) > kMaxTiffPageBytes || pixels > kMaxTiffPagePixels)
    throw EImageError("Image is too large to print.");
  if (header.Width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      header.Height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    throw EImageError("Image is too large to print.");
  TTiffPlacementInput in;
  in.PixelWidth = static_cast<int>(header.Width);
  in.PixelHeight = static_cast<int>(header.Height);
  in.Resolution = TiffPageResolution(header.DotsPerMetreX, header.DotsPerMetreY);
  in.Orientation = header.Orientation;
  width = in.PixelWidth;
  height = in.PixelHeight;
  TPrinter& printer = Printer();
  in.HasResolution = header.HasResolution;
  in.XDpi = printer.GetXDPI();
  in.YDpi = printer.GetYDPI();
  if (HasCustomPaperSize()) {
    TCustomPaperSize paper = *CustomPaperSize();
    paper.ConvertTo(puInches);
    in.AreaWidth = in.XDpi * paper.width;
    in.AreaHeight = in.YDpi * paper.height;
  } else {
    in.AreaWidth = printer.GetPageWidth();
    in.AreaHeight = printer.GetPageHeight();
  }
  if (info_) {
    in.Rotation = info_->rotation;
    in.AutoRotate = info_->auto_rotate;
    in.AutoCenter = info_->auto_center;
    in.Sizing = info_->sizing;
  }
  return PlaceTiffPage(in);
}

std::optional<std::uint32_t> TFileWTIF::PrintOwnPdf(const TPageList& pages) {
  if (pages.empty() || (info_ && info_->grayscale)) return std::nullopt;
  const std::optional<DeviceMode> mode = OwnPdfMode(Printer());
  if (!mode) return std::nullopt;
  std::optional<TOwnPdf> own;
  {
    // Data libtiff cannot read fails the job here as it would on the canvas, which decodes with libtiff too.
    TTiffPdfDocument pdf(*pages_, *mode);
    // Every page is checked before any is written: a page that is not taken, does not exist or is too
    // large prints as before, on the canvas, with the pages before it.
    std::vector<std::pair<int, TTiffPlacement>> planned;
    for (const std::string& page : pages) {
      const std::optional<std::int32_t> number = TryTextToInt(page);
      if (!number || *number < 1 || *number > pageCount_) return std::nullopt;
      int width = 0, height = 0;
      TTiffPlacement placement;
      try {
        placement = Place(*number, width, height);
      } catch (const EImageError&) {
        return std::nullopt;  // refused on the canvas, where it comes
      }
      if (!pdf.Takes(*number - 1, width, height, placement)) return std::nullopt;
      planned.emplace_back(*number - 1, placement);
    }
    const auto write = [&](const TByteSink& sink) {
      pdf.Begin(sink);
      for (const auto& [index, placement] : planned) pdf.AddPage(index, placement);
      pdf.Finish();
    };
    // Pages copied as they are stored cannot fail part-way on their data: the document goes to the
    // spooler while it is written, rather than to a file first.
    if (!pdf.DecodesAny()) return static_cast<std::uint32_t>(Printer().SubmitProduced("application/pdf", write));
    own = OpenOwnPdf(*mode, FilePath());
    if (!own) return std::nullopt;
    write(OwnPdfSink(*own));
  }
  return SubmitOwnPdf(Printer(), *own);
}

CairoSurfacePtr TFileWTIF::PrintPage(int number) {
  int width = 0, height = 0;
  const TTiffPlacement placement = Place(number, width, height);
  TPrinter& printer = Printer();
  TCanvas& canvas = printer.GetCanvas();
  // A fax page the file holds as the PDF takes it is copied, not decoded and coded again.
  if (!(info_ && info_->grayscale) && TakesFaxData(canvas)) {
    if (const std::optional<TStoredFax> fax = StoredFaxHere(*pages_, number - 1, false, true))
      return DrawStoredFax(canvas, *fax, placement);
  }
  const BitmapPtr page = LoadTiffPage(*pages_, number - 1);
  // Grey is a copy of a third of a colour page's size; every other page is drawn from the decoded pixels.
  if (info_ && info_->grayscale) {
    const TRasterImage grey(FreeImage_ConvertToGreyscale(page.get()));
    if (grey.Empty()) throw EImageError("Could not convert the image.");
    return DrawTiffPage(canvas, grey.Bitmap(), placement);
  }
  return DrawTiffPage(canvas, page.get(), placement);
}

}  // namespace kestrane
