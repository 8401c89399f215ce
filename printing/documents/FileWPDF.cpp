/*
 * Prints PDF pages from memory with poppler onto the printer's cairo context. The constructor
 * reads the whole file into fileData_, wraps it in a memory stream and opens the document, so load
 * failures surface as EPdfError before any printing. PrintPages starts the job unless one is
 * running. For each page, PrintPage measures the area and asks PlacePdfPage for the box and turn,
 * and DrawPage renders into it. rotation_ carries the turn chosen for one page into the placement
 * of the next.
 */
#include "printing/documents/FileWPDF.h"

#include <gio/gio.h>
#include <poppler.h>

#include <cmath>
#include <optional>

#include "core/Convert.h"
#include "core/Stream.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/documents/HeldFonts.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/printer/PaperSize.h"
#include "printing/documents/PixelRounding.h"
#include "printing/printer/PrinterCanvas.h"
#include "platform/system/GLibHandles.h"

namespace kestrane {
namespace {


// poppler has no error of its own for an unsupported security handler: such a file reports that it
// is encrypted, and so reads as a password error.
int CodeOfLoadError(const GError* error) {
  if (!error || error->domain != POPPLER_ERROR) return pdfFormatError;
  switch (error->code) {
    case POPPLER_ERROR_ENCRYPTED:
      return pdfPasswordError;
    case POPPLER_ERROR_OPEN_FILE:
      return pdfFileError;
    case POPPLER_ERROR_INVALID:
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_DAMAGED:
      return pdfFormatError;
    default:
      // Any other poppler code gives -1, which PdfErrorText reports as "Unknown error".
      return -1;
  }
}

// The page drawn into a box of width x height pixels at the origin, turned by quarter turns.
void TurnInto(cairo_t* cairo, int rotation, double width, double height, double pageWidth, double pageHeight) {
  switch (rotation) {
    // After the quarter turn the page's width runs down the box, so it is scaled by the box
    // height. For example, a 612 x 792 point page in a 3300 x 2550 pixel box scales by 2550/612
    // and 3300/792, both about 4.17.
    case prClockwise:
      cairo_translate(cairo, width, 0);
      cairo_rotate(cairo, M_PI / 2);
      cairo_scale(cairo, height / pageWidth, width / pageHeight);
      break;
    case prHalf:
      // Moving the origin to the far corner before the half turn keeps the upside-down page inside
      // the box.
      cairo_translate(cairo, width, height);
      cairo_rotate(cairo, M_PI);
      cairo_scale(cairo, width / pageWidth, height / pageHeight);
      break;
    case prCounterClockwise:
      cairo_translate(cairo, 0, height);
      cairo_rotate(cairo, -M_PI / 2);
      cairo_scale(cairo, height / pageWidth, width / pageHeight);
      break;
    default:
      cairo_scale(cairo, width / pageWidth, height / pageHeight);
  }
}

}  // namespace

std::string PdfErrorText(int code) {
  switch (code) {
    case pdfSuccess:
      return "No error";
    case pdfFileError:
      return "File not found or can't be opened";
    case pdfFormatError:
      return "File is not a PDF document or is corrupted";
    case pdfPasswordError:
      return "Password required or invalid password";
    case pdfSecurityError:
      return "Security schema is not support";
    case pdfPageError:
      return "Page does not exist or data error";
    default:
      return "Unknown error";
  }
}

std::unique_ptr<TFileBase> TJobFilePDFInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileWPDF>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreatePdfFileInfo(const Json& entry) {
  auto info = std::make_unique<TJobFilePDFInfo>();
  info->grayscale = JsonBool(entry, "grayscale");
  info->annotations = JsonBool(entry, "annotations");
  info->auto_rotate = JsonBool(entry, "auto_rotate");
  info->auto_center = JsonBool(entry, "auto_center");
  info->auto_center_v = JsonBool(entry, "auto_center_v", true);
  info->auto_center_h = JsonBool(entry, "auto_center_h", true);
  // A value out of its range fails the description with its message: rotation 0 to 3, sizing 0 or
  // 1, and scale at least 1 percent.
  info->rotation = static_cast<std::uint8_t>(
      CheckedEntryInt(entry, "rotation", 0, 0, 3, "FileInfo invalid. PageRotation out of range"));
  info->sizing = CheckedEntryInt(entry, "sizing", 0, 0, 1, "FileInfo invalid. Sizing out of range");
  info->scale = CheckedEntryInt(entry, "scale", 100, 1, INT32_MAX, "FileInfo invalid. Scale out of range");
  return info;
}

void RegisterPdfFileType() { RegisterJobFileType(5, CreatePdfFileInfo); }

TFileWPDF::TFileWPDF(std::string filePath, TPrinter& printer, TJobFilePDFInfo* description)
    : TFileBase(std::move(filePath), printer, description), info_(description) {
  try {
    // Any read failure becomes the file error, whatever the stream reported.
    TFileStream file(FilePath(), TFileStream::Mode::Read);
    fileData_ = file.ReadAll();
  } catch (const Exception&) {
    throw EPdfError(PdfErrorText(pdfFileError));
  }
  // poppler asserts on an empty stream instead of reporting it.
  if (fileData_.empty()) throw EPdfError(PdfErrorText(pdfFormatError));
  const std::string password = info_ ? info_->GetPassword() : "";
  // The stream reads our buffer in place; the buffer outlives the document.
  GBytes* bytes = g_bytes_new_static(fileData_.data(), fileData_.size());
  stream_.reset(g_memory_input_stream_new_from_bytes(bytes));
  // The stream keeps its own reference to the bytes, so this one can be released at once.
  g_bytes_unref(bytes);
  GError* raw = nullptr;
  document_.reset(poppler_document_new_from_stream(stream_.get(), static_cast<goffset>(fileData_.size()),
                                                   password.empty() ? nullptr : password.c_str(), nullptr, &raw));
  // Taken into ownership at once, so the GError is also freed when the next line throws.
  const GErrorPtr error(raw);
  if (!document_) throw EPdfError(PdfErrorText(CodeOfLoadError(error.get())));
  if (info_) rotation_ = info_->rotation;
}

TFileWPDF::~TFileWPDF() {
  // The document is dropped before the held fonts are released. The stream and the data go after
  // this body, in reverse order of declaration.
  document_.reset();
  ReleaseHeldFonts();
}

int TFileWPDF::GetPageCount() { return document_ ? poppler_document_get_n_pages(document_.get()) : 0; }

std::uint32_t TFileWPDF::PrintPages(const TPageList& pages) {
  TPrinter& printer = Printer();
  // When the caller has already begun a job, the pages join it. The caller then keeps the job's
  // end and the orientation reset, and this call returns 0.
  const bool wasPrinting = printer.GetPrinting();
  // Every pass starts from the turn that was asked for: the last page of the pass before may have
  // been turned automatically.
  rotation_ = info_ ? static_cast<int>(info_->rotation) : static_cast<int>(prUpright);
  // Automatic turning applies only when no fixed turn was asked for.
  const bool autoRotate = info_ && info_->auto_rotate && rotation_ == prUpright;
  if (!wasPrinting) {
    printer.SetRawMode(false);
    printer.BeginDoc();
  }
  std::uint32_t result = 0;
  try {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::int32_t number = TextToInt(pages[i]);
      // Page numbers are 1-based texts, while poppler counts from 0.
      if (number < 1 || number > GetPageCount()) throw EPdfError(PdfErrorText(pdfPageError));
      const GObjectPtr<PopplerPage> page(poppler_document_get_page(document_.get(), number - 1));
      if (!page) throw EPdfError(PdfErrorText(pdfPageError));
      PrintPage(page.get(), autoRotate);
      // A new sheet goes only between pages, so no blank sheet follows the last.
      if (i + 1 < pages.size()) printer.NewPage();
    }
  } catch (...) {
    if (!wasPrinting) {
      // The pages drawn so far still print; the failure is the one to report.
      try {
        if (printer.GetPrinting()) printer.EndDoc();
        printer.SetOrientation(0);
      } catch (...) {  // NOLINT(bugprone-empty-catch)
      }
    }
    throw;
  }
  if (wasPrinting) return 0;
  // An empty list began a job with nothing in it, so the job is aborted and 0 returned. Otherwise
  // EndDoc's value is the result.
  if (pages.empty())
    printer.Abort();
  else
    result = static_cast<std::uint32_t>(printer.EndDoc());
  printer.SetOrientation(0);
  return result;
}

void TFileWPDF::PrintPage(PopplerPage* page, bool autoRotate) {
  TPrinter& printer = Printer();
  TPdfPlacementInput in;
  poppler_page_get_size(page, &in.PageWidth, &in.PageHeight);
  in.XDpi = printer.GetXDPI();
  in.YDpi = printer.GetYDPI();
  if (HasCustomPaperSize()) {
    TCustomPaperSize paper = *CustomPaperSize();
    paper.ConvertTo(puInches);
    in.AreaWidth = in.XDpi * paper.width;
    in.AreaHeight = in.YDpi * paper.height;
    // Custom paper has no margins: both rectangles cover it whole. For example, 8.5 x 11 inches at
    // 600 dpi gives 5100 x 6600 pixels.
    in.Physical = in.Printable = {0, 0, NearestPixel(in.AreaWidth), NearestPixel(in.AreaHeight)};
  } else {
    in.AreaWidth = printer.GetPageWidth();
    in.AreaHeight = printer.GetPageHeight();
    const TPaperRect rect = printer.GetPaperSize().GetPaperRect();
    in.Physical = rect.PhysicalRect;
    in.Printable = rect.WorkRect;
  }
  if (info_) {
    in.Sizing = info_->sizing;
    in.AutoCenter = info_->auto_center;
    in.AutoCenterH = info_->auto_center_h;
    in.AutoCenterV = info_->auto_center_v;
    in.Scale = info_->scale;
  }
  in.Rotation = rotation_;
  in.AutoRotate = autoRotate;
  const TPdfPlacement placement = PlacePdfPage(in);
  // Kept so the next page of this pass is placed starting from the turn this one took.
  rotation_ = placement.Rotation;
  if (placement.Orientation) printer.SetOrientation(*placement.Orientation);
  DrawPage(page, placement);
}

void TFileWPDF::DrawPage(PopplerPage* page, const TPdfPlacement& placement) {
  cairo_t* cairo = Printer().GetCanvas().Handle();
  if (!cairo) throw Exception("Canvas does not allow drawing");
  if (placement.Width <= 0 || placement.Height <= 0) return;
  double pageWidth = 0, pageHeight = 0;
  poppler_page_get_size(page, &pageWidth, &pageHeight);
  const bool grey = info_ && info_->grayscale;
  const PopplerPrintFlags flags = info_ && info_->annotations ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT;

  cairo_save(cairo);
  cairo_new_path(cairo);
  cairo_translate(cairo, placement.Left, placement.Top);
  cairo_rectangle(cairo, 0, 0, placement.Width, placement.Height);
  cairo_clip(cairo);
  // For grey, the page is drawn into a separate group first so it can be recoloured as a whole.
  if (grey) cairo_push_group(cairo);
  cairo_save(cairo);
  TurnInto(cairo, placement.Rotation, placement.Width, placement.Height, pageWidth, pageHeight);
  poppler_page_render_for_printing_with_options(page, cairo, flags);
  // Undoes the turn and scale, so the white fill and the group are painted in the translated,
  // clipped space where the group was pushed.
  cairo_restore(cairo);
  if (grey) {
    // Only the lightness of each colour is kept: the page blended as luminosity over white paper.
    cairo_pattern_t* group = cairo_pop_group(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_set_operator(cairo, CAIRO_OPERATOR_HSL_LUMINOSITY);
    cairo_set_source(cairo, group);
    cairo_paint(cairo);
    cairo_pattern_destroy(group);
  }
  // Matches the outer save, dropping the clip, translation and luminosity operator before the next
  // page.
  cairo_restore(cairo);
}

}  // namespace kestrane
