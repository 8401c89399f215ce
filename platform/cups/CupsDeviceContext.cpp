/*
 * Turns a document drawn through this device context into a spooler job. StartDoc creates the job
 * and points a cairo PDF surface at an anonymous temp file. StartPage and EndPage size and count
 * each page, and EndDoc finishes the PDF and streams the file to the job. The descriptor fd_, the
 * surface and the context are shared state: InDocument holds while the context exists, and
 * DropSurface tears all three down. A failure after the job exists cancels it, so a partial
 * document is not printed.
 */
#include "platform/cups/CupsDeviceContext.h"

#include <cairo-pdf.h>
#include <cups/cups.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/SpoolerError.h"
#include "platform/system/AnonymousFile.h"
#include "core/DataFolders.h"

namespace kestrane {

namespace {

// Read size for Submit: the spooled PDF reaches the job 64 KiB per pread.
constexpr std::size_t ChunkSize = 64 * 1024;

}  // namespace

TCupsDeviceContext::TCupsDeviceContext(TCupsConnection& connection, std::string printer, const DeviceMode& mode,
                                       std::filesystem::path tempFolder)
    : connection_(connection), printer_(std::move(printer)), mode_(mode), tempFolder_(std::move(tempFolder)) {}

TCupsDeviceContext::~TCupsDeviceContext() {
  // An open document still has a created job, so the destructor drops the temp file and cancels
  // that job.
  if (!InDocument()) return;
  try {
    AbortDoc();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report
  }
}

void TCupsDeviceContext::ResetDC(const DeviceMode& mode) { mode_ = mode; }

int TCupsDeviceContext::StartDoc(const std::string& title) {
  if (InDocument()) throw ESpooler("A document is already open", IPP_STATUS_ERROR_INTERNAL);
  fd_ = OpenAnonymousFile(tempFolder_);
  writeFailed_ = false;
  // write may take fewer bytes than asked, hence the loop; a failed or zero-byte write sets
  // writeFailed_, which EndDoc checks along with the surface status.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
    auto* self = static_cast<TCupsDeviceContext*>(closure);
    while (length > 0) {
      const ssize_t n = ::write(self->fd_, data, length);
      if (n <= 0) {
        self->writeFailed_ = true;
        return CAIRO_STATUS_WRITE_ERROR;
      }
      data += n;
      length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
  };
  const TPageGeometry g = PageGeometry(mode_);
  surface_.reset(cairo_pdf_surface_create_for_stream(write, this, g.WidthPoints, g.HeightPoints));
  cairo_.reset(cairo_create(surface_.get()));
  title_ = title;
  pages_ = 0;
  pageOpen_ = false;
  try {
    // If Create-Job fails, the surface and temp file are dropped, so InDocument is false again and
    // StartDoc can be retried.
    jobId_ = CreateJob(connection_, printer_, title, &mode_);
  } catch (...) {
    DropSurface();
    throw;
  }
  return jobId_;
}

cairo_matrix_t PrinterPageMatrix(const DeviceMode& mode, const TPageGeometry& g) {
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, 72.0 / mode.XDpi, 72.0 / mode.YDpi);
  // A reversed page is turned half a turn, so printable pixel x lands at PhysicalWidth - OffsetX -
  // x before scaling, e.g. 4960 - 100 - 0 = 4860 pixels, 583.2 points at 600 dpi.
  if (g.Reversed) {
    cairo_matrix_translate(&m, g.PhysicalWidth, g.PhysicalHeight);
    cairo_matrix_rotate(&m, M_PI);
  }
  cairo_matrix_translate(&m, g.OffsetX, g.OffsetY);
  return m;
}

void SetUpPrinterPage(cairo_surface_t* surface, cairo_t* cairo, const DeviceMode& mode) {
  const TPageGeometry g = PageGeometry(mode);
  cairo_pdf_surface_set_size(surface, g.WidthPoints, g.HeightPoints);
  // The context keeps its clip across cairo_show_page, so the previous page's clip is cleared
  // before the new one is set.
  cairo_reset_clip(cairo);
  const cairo_matrix_t page = PrinterPageMatrix(mode, g);
  cairo_set_matrix(cairo, &page);
  // Like a printer's device context, nothing lands in the unprintable margins.
  cairo_rectangle(cairo, 0, 0, g.HorzRes, g.VertRes);
  cairo_clip(cairo);
  cairo_new_path(cairo);
}

void TCupsDeviceContext::StartPage() {
  if (!InDocument() || pageOpen_) return;
  SetUpPrinterPage(surface_.get(), cairo_.get(), mode_);
  pageOpen_ = true;
}

void TCupsDeviceContext::EndPage() {
  if (!InDocument() || !pageOpen_) return;
  cairo_show_page(cairo_.get());
  pageOpen_ = false;
  // Only ended pages are counted; EndDoc uses the count to decide whether anything is sent.
  ++pages_;
}

int TCupsDeviceContext::EndDoc() {
  if (!InDocument()) return jobId_;
  // A page still open is ended first so it counts and is written.
  EndPage();
  const int id = jobId_;
  // With no finished page there is nothing to print, so the job is cancelled instead of sent.
  if (pages_ == 0) {
    AbortDoc();
    return id;
  }
  // The context is released before the surface is finished; finishing pushes the last PDF bytes
  // through the write callback into fd_.
  cairo_.reset();
  cairo_surface_finish(surface_.get());
  const cairo_status_t status = cairo_surface_status(surface_.get());
  surface_.reset();
  try {
    if (status != CAIRO_STATUS_SUCCESS || writeFailed_)
      throw ESpooler(fmt::format("Unable to spool the document of job {}: {}", id, cairo_status_to_string(status)),
                     IPP_STATUS_ERROR_INTERNAL);
    Submit();
  } catch (...) {
    // The temp file is closed and the job cancelled; a cancel error is dropped so the first
    // failure is rethrown.
    close(fd_);
    fd_ = -1;
    try {
      CancelJob(connection_, printer_, id);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one to report
    }
    throw;
  }
  close(fd_);
  fd_ = -1;
  return id;
}

void TCupsDeviceContext::Submit() {
  TCupsDocumentStream stream(connection_, printer_, jobId_);
  stream.Begin(title_, CUPS_FORMAT_PDF);
  std::vector<char> buffer(ChunkSize);
  for (off_t offset = 0;;) {
    // pread reads from explicit offsets, so the file position left at the end by the writes does
    // not matter.
    const ssize_t n = pread(fd_, buffer.data(), buffer.size(), offset);
    if (n < 0)
      throw ESpooler(fmt::format("Unable to read the spooled document of job {}", jobId_), IPP_STATUS_ERROR_INTERNAL);
    if (n == 0) break;
    stream.Write(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  stream.Finish();
}

void TCupsDeviceContext::DropSurface() {
  // The context goes first, then the surface, whose last writes still need the file.
  cairo_.reset();
  surface_.reset();
  // fd_ is -1 when no file is open, so calling this twice closes nothing twice.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pageOpen_ = false;
}

void TCupsDeviceContext::AbortDoc() {
  if (!InDocument()) return;
  DropSurface();
  // Only a job the spooler numbered is cancelled; 0 means Create-Job never succeeded.
  if (jobId_ > 0) CancelJob(connection_, printer_, jobId_);
}

}  // namespace kestrane
