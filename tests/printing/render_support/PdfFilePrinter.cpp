/*
 * Implements the test printer. Drawn documents go to a cairo PDF surface created at BeginDoc,
 * whose pages are opened and shown through StartPage and FinishPage. PDF files that a renderer
 * submits are copied or streamed straight to the output path instead. The device mode set in the
 * constructor supplies resolution, paper and orientation both to the paper rectangle and to each
 * page's setup. Counters for documents, pages, aborts and produced files let tests tell which path
 * was taken.
 */
#include "printing/render_support/PdfFilePrinter.h"

#include <cairo-pdf.h>

#include <filesystem>
#include <fstream>

#include "platform/cups/CupsDeviceContext.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane::test {

namespace {

TRenderSetup Setup(int xDpi, int yDpi, const char* name, int width, int length, int margin) {
  TRenderSetup setup;
  setup.XDpi = xDpi;
  setup.YDpi = yDpi;
  setup.Paper.Name = name;
  setup.Paper.Width = width;
  setup.Paper.Length = length;
  // All four margins get the same value; sizes are in hundredths of a millimetre, so Letter is
  // 21590 by 27940.
  setup.Paper.Left = setup.Paper.Top = setup.Paper.Right = setup.Paper.Bottom = margin;
  return setup;
}

}  // namespace

TRenderSetup LetterAt(int xDpi, int yDpi) { return Setup(xDpi, yDpi, "Letter", 21590, 27940, 0); }

TRenderSetup A4At(int xDpi, int yDpi, int marginHundredthsMm) {
  return Setup(xDpi, yDpi, "A4", 21000, 29700, marginHundredthsMm);
}

TPdfFilePrinter::TPdfFilePrinter(std::filesystem::path output, const TRenderSetup& setup)
    : output_(std::move(output)), paperName_(setup.Paper.Name), takesPdfFiles_(setup.TakesPdfFiles) {
  ApplyPaper(mode_, setup.Paper);
  mode_.XDpi = setup.XDpi;
  mode_.YDpi = setup.YDpi;
  // Only code 1 means landscape here; any other value is portrait.
  mode_.Orientation = setup.Orientation == 1 ? ocLandscape : ocPortrait;
}

TPdfFilePrinter::~TPdfFilePrinter() {
  Destroy();
  Close();
}

bool TPdfFilePrinter::GetPdfDocumentMode(DeviceMode& mode) {
  // Reports no PDF document mode in raw mode or when the setup takes no PDF files.
  if (!takesPdfFiles_ || GetRawMode()) return false;
  mode = mode_;
  return true;
}

std::int32_t TPdfFilePrinter::SubmitFile(const std::string& path, const std::string& format) {
  // Other formats, and setups that take no PDF, go to TPrinter's own handling.
  if (!takesPdfFiles_ || format != "application/pdf") return TPrinter::SubmitFile(path, format);
  if (GetPrinting()) throw EPrinter("Printer is printing");
  std::filesystem::copy_file(path, output_, std::filesystem::copy_options::overwrite_existing);
  return ++documents_;
}

std::int32_t TPdfFilePrinter::SubmitProduced(const std::string& format,
                                             const std::function<void(const TByteSink&)>& produce) {
  if (!takesPdfFiles_ || format != "application/pdf") return TPrinter::SubmitProduced(format, produce);
  if (GetPrinting()) throw EPrinter("Printer is printing");
  // As the spooler's job: a document that fails part-way is cancelled, and prints nothing.
  std::filesystem::path part = output_;
  // The document is written beside the output and renamed only on success. A producer that throws
  // therefore has its partial file removed, and any earlier output is left untouched.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    try {
      produce([&out](const void* data, std::size_t size) {
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
      });
    } catch (...) {
      out.close();
      std::filesystem::remove(part);
      throw;
    }
  }
  std::filesystem::rename(part, output_);
  ++produced_;
  return ++documents_;
}

void TPdfFilePrinter::DoEnumPrinters(TStringList& list) { list.Add("Render test"); }

int TPdfFilePrinter::DoSetPrinter(const std::string& name) { return GetPrinters().IndexOf(name); }

void TPdfFilePrinter::DoEnumPapers(TStringList& list) { list.Add(paperName_); }

int TPdfFilePrinter::DoGetPaperRect(const std::string&, TPaperRect& rect) {
  const TPageGeometry g = PageGeometry(mode_);
  rect.PhysicalRect = {0, 0, g.PhysicalWidth, g.PhysicalHeight};
  // The work rectangle is the printable area shifted by the unprintable offsets, in printer
  // pixels.
  rect.WorkRect = {g.OffsetX, g.OffsetY, g.OffsetX + g.HorzRes, g.OffsetY + g.VertRes};
  return 1;
}

void TPdfFilePrinter::DoBeginDoc() {
  const TPageGeometry g = PageGeometry(mode_);
  surface_ = cairo_pdf_surface_create(output_.c_str(), g.WidthPoints, g.HeightPoints);
  cairo_ = cairo_create(surface_);
  StartPage();
  GetCanvas().SetHandle(cairo_);
  GetCanvas().Refresh();
}

void TPdfFilePrinter::StartPage() {
  // The pageOpen_ guard makes StartPage and FinishPage idempotent, so DoNewPage, DoBeginPage and
  // DoEndPage never open or show a page twice.
  if (!cairo_ || pageOpen_) return;
  SetUpPrinterPage(surface_, cairo_, mode_);
  pageOpen_ = true;
}

void TPdfFilePrinter::FinishPage() {
  if (!cairo_ || !pageOpen_) return;
  cairo_show_page(cairo_);
  pageOpen_ = false;
  ++pages_;
}

void TPdfFilePrinter::DoNewPage() {
  FinishPage();
  StartPage();
  GetCanvas().Refresh();
}

std::int32_t TPdfFilePrinter::DoEndDoc(bool aborted) {
  GetCanvas().SetHandle(nullptr);
  // An aborted document counts nothing and leaves the surface for Close, called from DoAbort or
  // the destructor.
  if (aborted) return 0;
  FinishPage();
  Close();
  return ++documents_;
}

void TPdfFilePrinter::DoAbort() {
  GetCanvas().SetHandle(nullptr);
  Close();
  std::error_code ignored;
  // Removal errors are ignored, so aborting before any file exists does not throw.
  std::filesystem::remove(output_, ignored);
  ++aborts_;
}

void TPdfFilePrinter::Close() {
  if (cairo_) cairo_destroy(cairo_);
  if (surface_) cairo_surface_destroy(surface_);
  // Nulling the handles lets Close run again, as the destructor does after DoEndDoc, without
  // destroying anything twice.
  cairo_ = nullptr;
  surface_ = nullptr;
  pageOpen_ = false;
}

}  // namespace kestrane::test
