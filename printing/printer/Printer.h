#pragma once
// The printer object through which everything lists printers, selects one, sets papers, trays (bins),
// media types, copies, orientation and duplex, and prints documents, either as raw bytes or drawn on a
// canvas. Every platform step is a virtual operation with a neutral base version; the back end
// supplies the real ones. A printer object has no locks: one object per operation or thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteSink.h"
#include "core/Exceptions.h"
#include "printing/printer/StringList.h"

namespace kestrane {

struct DeviceMode;
class TPaperSize;
class TPrinterCanvas;

// Every printer failure.
class EPrinter : public Exception {
 public:
  using Exception::Exception;
};

enum TDuplexOption : int { doDefault = 0, doSimplex = 1, doDuplexLongEdge = 2, doDuplexShortEdge = 3 };
enum TPrinterState : int { psUndefined = 0, psReady = 1, psPrinting = 2, psStopped = 3 };
enum TPrinterType : int { ptLocal = 0, ptNetwork = 1 };

struct TRect32 {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TRect32&) const = default;
};

struct TPaperRect {
  TRect32 PhysicalRect;
  TRect32 WorkRect;  // the printable part
};

struct TPaperItem {
  std::string PaperName;  // at most 40 characters
  TPaperRect PaperRect;
};

using TCanvasClass = std::function<std::unique_ptr<TPrinterCanvas>(class TPrinter&)>;

class TPrinter {
 public:
  virtual ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // Documents.
  void BeginDoc();
  void NewPage();
  void BeginPage();
  void EndPage();
  std::int32_t EndDoc();
  void Abort();

  // Selection.
  TStringList& GetPrinters();
  int GetPrinterIndex();
  void SetPrinterIndex(int index);
  std::string GetPrinterName();
  // "*" selects the default printer.
  void SetPrinter(const std::string& name);
  void Refresh();
  void SelectCurrentPrinterOrDefault();

  // Modes.
  bool GetRawMode() const { return rawMode_; }
  void SetRawMode(bool value);
  bool GetPrinting() const { return printing_; }
  bool GetAborted() const { return aborted_; }
  TPrinterCanvas& GetCanvas();

  // Settings.
  int GetCopies();
  void SetCopies(int copies);
  int GetOrientation() { return DoGetOrientation(); }
  void SetOrientation(int code) { DoSetOrientation(code); }
  TPaperSize& GetPaperSize();
  int GetPageWidth();
  int GetPageHeight();
  std::string GetDefaultBinName() { return DoGetDefaultBinName(); }
  void SetBinName(const std::string& name);
  void SetMediaTypeName(const std::string& name);
  const std::string& GetRawDataType() const { return rawDataType_; }
  void SetRawDataType(const std::string& value) { rawDataType_ = value; }

  std::string Title;
  bool LocalOnly = false;
  // Called with a spooler job's id as soon as the spooler has created the job, before the document's
  // data goes to it, so that the job can be followed while it is sent. Back ends that learn an id
  // only at the end do not call it.
  std::function<void(std::int32_t jobId)> OnJobStarted;

  // Virtual operations; the base versions are neutral defaults.
  virtual TDuplexOption GetDefaultDuplex() { return DoGetDefaultDuplex(); }
  virtual TStringList& GetBins();
  virtual TStringList& GetMediaTypes();
  virtual TPrinterState GetPrinterState() { return psUndefined; }
  virtual std::string GetPort() { return ""; }
  virtual bool GetShared() { return false; }
  virtual TDuplexOption DoGetDuplex() { return doSimplex; }
  virtual void DoSetDuplex(TDuplexOption) {}
  virtual TPrinterType GetPrinterType() { return ptLocal; }
  virtual bool GetCanPrint() { return true; }
  virtual bool GetCanRenderCopies() { return true; }
  virtual int GetXDPI() { return 1; }
  virtual int GetYDPI() { return 1; }
  virtual std::string GetDriverManufacturer() { return ""; }
  virtual bool GetIsFax() { return false; }
  virtual bool GetIsConnected() { return false; }
  virtual bool GetIsBidi() { return false; }
  virtual bool GetIsRaw() { return false; }
  virtual std::uint32_t GetRawPrinterStatus() { return 0; }
  virtual void SetDefaultBin() { DoSetBinName(DoGetDefaultBinName()); }
  // Hands raw bytes to the spooler; the base writes nothing.
  virtual bool Write(const void* buffer, std::int32_t count, std::int32_t& written);
  // Whether copies of a many-page document come out as whole sets; the base has no such setting.
  virtual bool GetCollate() { return false; }
  virtual void SetCollate(bool) {}
  // The MIME types the selected printer prints through the spooler's own filters; never the raw type.
  virtual std::vector<std::string> GetDocumentFormats() { return {}; }
  // Throws when the selected printer takes raw data only, before anything is converted or drawn for
  // it: a document would reach its device as the bytes of a PDF. The base takes documents.
  virtual void CheckTakesDocuments() {}
  // Sends a whole file of such a type as one job with the printer's copies and settings, outside any
  // document of this object; returns the job id. The base cannot.
  virtual std::int32_t SubmitFile(const std::string& path, const std::string& format);
  // The same for a document that `produce` writes while it is sent; what `produce` throws cancels the
  // job and reaches the caller unchanged. The base cannot.
  virtual std::int32_t SubmitProduced(const std::string& format,
                                      const std::function<void(const TByteSink& sink)>& produce);
  // The settings a document begun now would be drawn with, for a renderer that writes the PDF of its
  // pages itself and hands it over with SubmitFile as "application/pdf"; false when this printer cannot
  // take such a file. The base cannot.
  virtual bool GetPdfDocumentMode(DeviceMode&) { return false; }

 protected:
  // What SubmitFile and SubmitProduced throw for a printer that takes no such document.
  EPrinter CannotSubmit(const std::string& format);
  friend class TPaperSize;

  // Paper operations, also called by the paper size on its owner.
  virtual void DoEnumPapers(TStringList&) {}
  virtual std::string DoGetDefaultPaperName() { return ""; }
  virtual std::string DoGetPaperName() { return ""; }
  virtual void DoSetPaperName(const std::string&) {}
  virtual int DoGetPaperRect(const std::string&, TPaperRect&) { return -1; }
  virtual int DoGetOrientation() { return 0; }

  TPrinter();
  // A back end's destructor calls this first, so its own DoDestroy runs while it is still whole;
  // the base destructor calls it too, and it runs once.
  void Destroy();

  // Back ends call this once the spooler has created a job.
  void JobStarted(std::int32_t jobId);

  virtual void DoBeginDoc() {}
  // A back end that overrides DoNewPage also answers true here; otherwise a new page is EndPage then
  // BeginPage.
  virtual bool HasOwnNewPage() const { return false; }
  virtual void DoNewPage() {}
  virtual void DoBeginPage() {}
  virtual void DoEndPage() {}
  virtual std::int32_t DoEndDoc(bool /*aborted*/) { return 0; }
  virtual void DoAbort() {}
  virtual void DoResetPrintersList() { listValid_ = false; }
  virtual void DoResetFontsList() {}
  virtual void DoEnumPrinters(TStringList&) {}
  virtual void DoEnumFonts(TStringList&) {}
  virtual void DoEnumBins(TStringList&) {}
  virtual void DoEnumMediaTypes(TStringList&) {}
  virtual void DoAfterEnumPrinters() {}
  virtual int DoSetPrinter(const std::string&) { return -1; }
  virtual int DoGetCopies() { return 1; }
  virtual void DoSetCopies(int) {}
  virtual void DoSetOrientation(int) {}
  virtual std::string DoGetDefaultBinName() { return ""; }
  virtual std::string DoGetBinName() { return ""; }
  virtual std::string DoGetMediaTypeName() { return ""; }
  virtual TDuplexOption DoGetDefaultDuplex() { return doSimplex; }
  virtual void DoSetBinName(const std::string& name);
  virtual void DoSetMediaTypeName(const std::string& name);
  virtual void DoDestroy();
  virtual void RawModeChanging() {}
  virtual void PrinterSelected() {}
  virtual TCanvasClass DoGetDefaultCanvasClass();

  // Raises EPrinter when the raw mode differs from `raw`, with `message` or the standard text.
  void CheckRawMode(bool raw, const std::string& message = "");
  bool Destroying() const { return destroying_; }
  // The stored index, without the "first printer" reading of GetPrinterIndex.
  int StoredPrinterIndex() const { return printerIndex_; }
  TPrinterCanvas* CanvasIfCreated() const { return canvas_.get(); }

 private:
  TStringList& ListForChoice();
  void SelectDefaultPassingOverFailure();

  std::unique_ptr<TPrinterCanvas> canvas_;
  std::unique_ptr<TStringList> printers_;
  int printerIndex_ = -1;
  std::unique_ptr<TPaperSize> paperSize_;
  std::unique_ptr<TStringList> bins_;
  bool printing_ = false;
  bool aborted_ = false;
  bool destroying_ = false;
  bool listValid_ = false;
  bool rawMode_ = false;
  bool destroyed_ = false;
  // Set while a printer asked for by name or position is chosen: the list's default selection waits,
  // as it would open the first printer only for the choice to replace it at once.
  bool choosing_ = false;
  std::string rawDataType_;
  std::unique_ptr<TStringList> mediaTypes_;
};

}  // namespace kestrane
