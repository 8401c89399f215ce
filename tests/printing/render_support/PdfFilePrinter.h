#pragma once
// The renderers' test printer: the printer abstraction drawing onto a cairo PDF surface that is
// written to a file instead of being spooled. Resolution, paper, margins and orientation are set by
// the test; the device context's contract holds (printer pixels, origin at the printable area's
// top-left, a new size from the next page on).

#include <cairo.h>

#include <filesystem>
#include <string>

#include "platform/cups/DeviceMode.h"
#include "platform/cups/PrinterCapabilities.h"
#include "printing/printer/Printer.h"

namespace kestrane::test {

struct TRenderSetup {
  int XDpi = 300, YDpi = 300;
  TPaperInfo Paper;  // its name, size and margins
  int Orientation = 0;  // 0 portrait, 1 landscape
  // Takes a renderer's own PDF through SubmitFile or SubmitProduced, as a spooler's queue does; it then
  // replaces the output as a drawn document would.
  bool TakesPdfFiles = true;
};

TRenderSetup LetterAt(int xDpi, int yDpi);
TRenderSetup A4At(int xDpi, int yDpi, int marginHundredthsMm = 0);

class TPdfFilePrinter final : public TPrinter {
 public:
  TPdfFilePrinter(std::filesystem::path output, const TRenderSetup& setup);
  ~TPdfFilePrinter() override;

  const std::filesystem::path& Output() const { return output_; }
  int Documents() const { return documents_; }
  int Aborts() const { return aborts_; }
  int Pages() const { return pages_; }
  // Of the documents, those the renderer wrote while they were sent.
  int Produced() const { return produced_; }

  int GetXDPI() override { return mode_.XDpi; }
  bool GetPdfDocumentMode(DeviceMode& mode) override;
  std::int32_t SubmitFile(const std::string& path, const std::string& format) override;
  std::int32_t SubmitProduced(const std::string& format,
                              const std::function<void(const TByteSink& sink)>& produce) override;
  int GetYDPI() override { return mode_.YDpi; }

 protected:
  void DoEnumPrinters(TStringList& list) override;
  int DoSetPrinter(const std::string& name) override;
  void DoEnumPapers(TStringList& list) override;
  std::string DoGetPaperName() override { return paperName_; }
  std::string DoGetDefaultPaperName() override { return paperName_; }
  int DoGetPaperRect(const std::string& name, TPaperRect& rect) override;
  int DoGetOrientation() override { return mode_.Orientation == ocLandscape ? 1 : 0; }
  void DoSetOrientation(int code) override { mode_.Orientation = code == 1 || code == 3 ? ocLandscape : ocPortrait; }

  void DoBeginDoc() override;
  bool HasOwnNewPage() const override { return true; }
  void DoNewPage() override;
  void DoBeginPage() override { StartPage(); }
  void DoEndPage() override { FinishPage(); }
  std::int32_t DoEndDoc(bool aborted) override;
  void DoAbort() override;

 private:
  void StartPage();
  void FinishPage();
  void Close();

  std::filesystem::path output_;
  std::string paperName_;
  DeviceMode mode_;
  bool takesPdfFiles_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cairo_ = nullptr;
  bool pageOpen_ = false;
  int documents_ = 0, aborts_ = 0, pages_ = 0, produced_ = 0;
};

}  // namespace kestrane::test
