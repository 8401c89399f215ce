#pragma once
// The drawing surface of a printer: cairo on a PDF surface in printer pixels, origin at the top-left
// of the printable area. The job is created when the document starts (so its id is known at once),
// the PDF is spooled to an unnamed temp file and sent as application/pdf when the document ends.
// An aborted document, or one that never finished a page, sends nothing and its job is cancelled.

#include <cairo.h>

#include <filesystem>
#include <string>

#include "platform/cups/CairoHandles.h"
#include "platform/cups/DeviceMode.h"

namespace kestrane {

class TCupsConnection;

// Printer pixels from the corner of the page's printable area to the page's points, y downward: the
// transformation every drawn page starts with, and that a PDF written without cairo gives its pages.
cairo_matrix_t PrinterPageMatrix(const DeviceMode& mode, const TPageGeometry& geometry);

// Sizes the PDF surface's next page from the mode and sets the context to printer pixels from the
// corner of the printable area, clipped to it.
void SetUpPrinterPage(cairo_surface_t* surface, cairo_t* cairo, const DeviceMode& mode);

class TCupsDeviceContext {
 public:
  TCupsDeviceContext(TCupsConnection& connection, std::string printer, const DeviceMode& mode,
                     std::filesystem::path tempFolder);
  ~TCupsDeviceContext();
  TCupsDeviceContext(const TCupsDeviceContext&) = delete;
  TCupsDeviceContext& operator=(const TCupsDeviceContext&) = delete;

  // A new mode is reported by GetDeviceCaps at once; the page geometry follows from the next page on.
  void ResetDC(const DeviceMode& mode);
  const DeviceMode& Mode() const { return mode_; }
  int GetDeviceCaps(int index) const { return DeviceCaps(mode_, index); }

  // The cairo context while a document is open, else nullptr.
  cairo_t* Cairo() const { return cairo_.get(); }

  int StartDoc(const std::string& title);
  // Both are idempotent: a page already begun, or already ended, is left as it is.
  void StartPage();
  void EndPage();
  // Sends the document; returns the job id given when it started.
  int EndDoc();
  void AbortDoc();

  bool InDocument() const { return cairo_ != nullptr; }
  int PagesDone() const { return pages_; }

 private:
  void DropSurface();
  void Submit();

  TCupsConnection& connection_;
  std::string printer_;
  DeviceMode mode_;
  std::filesystem::path tempFolder_;
  std::string title_;
  int jobId_ = 0;
  int fd_ = -1;
  bool writeFailed_ = false;
  CairoSurfacePtr surface_;
  CairoPtr cairo_;
  bool pageOpen_ = false;
  int pages_ = 0;
};

}  // namespace kestrane
