/*
 * Implements the printer's document steps, printer choice, raw mode and settings on top of the
 * virtual Do operations that a back end overrides. The printer list is built on the first
 * GetPrinters and built again once DoResetPrintersList clears listValid_ or Refresh frees it. A
 * choice runs SetPrinterIndex or SetPrinter into DoSetPrinter, whose returned position becomes
 * printerIndex_. A document runs BeginDoc, NewPage as often as needed, then EndDoc or Abort. While
 * printing_ is set, SetPrinterIndex, Refresh, copies, bin and raw mode throw. The canvas, paper
 * size, bin and media-type lists are made on first use and freed in DoDestroy.
 */
#include "printing/printer/Printer.h"

#include <fmt/format.h>

#include "platform/system/DebugLog.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane {

TPrinter::TPrinter() = default;

TPrinter::~TPrinter() { Destroy(); }

void TPrinter::Destroy() {
  // A second call returns here, so DoDestroy runs once even though both the back end's and the
  // base destructor call Destroy.
  if (destroyed_) return;
  destroyed_ = true;
  // With destroying_ set, GetPrinters stops calling DoEnumPrinters, so teardown does not read the
  // spooler's list again.
  destroying_ = true;
  try {
    DoDestroy();
  } catch (...) {  // NOLINT(bugprone-empty-catch): an abort that fails while freeing cannot be reported
  }
}

void TPrinter::DoDestroy() {
  // An open document is aborted while its canvas still exists.
  if (printing_) Abort();
  bins_.reset();
  canvas_.reset();
  paperSize_.reset();
  mediaTypes_.reset();
  // The back end's reset hook runs while the list still exists, before the list is freed.
  if (printers_) {
    DoResetPrintersList();
    printers_.reset();
  }
}

// Documents ---------------------------------------------------------------------------------------

void TPrinter::BeginDoc() {
  if (printing_) throw EPrinter("Printer is printing");
  // Selects the first listed printer when none was chosen, so the back end begins the document on
  // a real printer.
  SelectCurrentPrinterOrDefault();
  printing_ = true;
  aborted_ = false;
  // Set only after DoBeginDoc succeeds; only then is there a back-end document to abort and end
  // when a later step fails.
  bool begun = false;
  try {
    if (!rawMode_) {
      GetCanvas().Refresh();
      GetCanvas().BeginDoc();
    }
    DoBeginDoc();
    begun = true;
    BeginPage();
    // Runs after the first page has begun; the base GetYDPI returns 1.
    if (!rawMode_) GetCanvas().Font.PixelsPerInch = GetYDPI();
  } catch (...) {
    // A refused document leaves the object as it found it: free for the next one.
    if (begun) {
      try {
        DoAbort();
        DoEndDoc(true);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one reported
      }
    }
    printing_ = false;
    aborted_ = false;
    throw;
  }
}

void TPrinter::JobStarted(std::int32_t jobId) {
  // Ids of zero or below are not passed on, and neither is anything when no callback is set.
  if (jobId > 0 && OnJobStarted) OnJobStarted(jobId);
}

void TPrinter::BeginPage() {
  if (!printing_) throw EPrinter("Printer is not printing");
  if (!rawMode_) GetCanvas().BeginPage();
  DoBeginPage();
}

void TPrinter::NewPage() {
  // Without its own new page, a new page is EndPage then BeginPage, and BeginPage checks
  // printing_.
  if (!HasOwnNewPage()) {
    EndPage();
    BeginPage();
    return;
  }
  if (!printing_) throw EPrinter("Printer is not printing");
  if (!rawMode_) GetCanvas().NewPage();
  DoNewPage();
}

void TPrinter::EndPage() {
  if (!rawMode_) GetCanvas().EndPage();
  DoEndPage();
}

std::int32_t TPrinter::EndDoc() {
  EndPage();
  if (!printing_) throw EPrinter("Printer is not printing");
  if (!rawMode_) GetCanvas().EndDoc();
  // aborted_ is true when called from Abort, so DoEndDoc learns how the document ended; its result
  // is passed on unchanged (0 in the base).
  const std::int32_t result = DoEndDoc(aborted_);
  printing_ = false;
  aborted_ = false;
  return result;
}

void TPrinter::Abort() {
  if (!printing_) throw EPrinter("Printer is not printing");
  // DoAbort runs before aborted_ is set, then EndDoc passes true to DoEndDoc and clears both
  // flags.
  DoAbort();
  aborted_ = true;
  EndDoc();
}

// Selection ---------------------------------------------------------------------------------------

TStringList& TPrinter::GetPrinters() {
  if (!printers_) printers_ = std::make_unique<TStringList>();
  if (!destroying_ && !listValid_) {
    // Set before enumerating because SelectCurrentPrinterOrDefault calls GetPrinters again, which
    // then returns the list without enumerating a second time.
    listValid_ = true;
    DoEnumPrinters(*printers_);
    // While choosing_ is set, the first printer is not selected, so the printer asked for is the
    // only one opened.
    if (!printers_->Empty() && !choosing_) SelectCurrentPrinterOrDefault();
    DoAfterEnumPrinters();
  }
  return *printers_;
}

// A printer that vanished or does not answer must not fail or slow the choice of another one.
TStringList& TPrinter::ListForChoice() {
  // The destructor puts choosing_ back to its earlier value even when GetPrinters throws, so a
  // nested choice keeps the outer one's flag.
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{choosing_, choosing_};
  choosing_ = true;
  return GetPrinters();
}

// What the list's first read would have selected, had the choice not come first; its own failure
// is not the one the caller asked about.
void TPrinter::SelectDefaultPassingOverFailure() {
  try {
    // A failure here is only logged, so the caller sees the failure of the printer it asked for.
    SelectCurrentPrinterOrDefault();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("The default printer could not be selected: {}", error.what()));
  }
}

int TPrinter::GetPrinterIndex() {
  // A negative stored index with a nonempty list reads as 0; with an empty list the stored index
  // is returned.
  if (printerIndex_ < 0 && !GetPrinters().Empty()) return 0;
  return printerIndex_;
}

std::string TPrinter::GetPrinterName() {
  const int index = GetPrinterIndex();
  return index < 0 ? std::string() : GetPrinters()[index];
}

void TPrinter::SelectCurrentPrinterOrDefault() {
  if (printerIndex_ < 0 && !GetPrinters().Empty()) SetPrinterIndex(0);
}

void TPrinter::SetPrinterIndex(int index) {
  // An unchanged index returns before the printing check, so choosing the current printer again is
  // allowed while printing.
  if (index == printerIndex_) return;
  if (printing_) throw EPrinter("Printer is printing");
  // A position is chosen through ListForChoice so the list's own default choice does not open the
  // first printer first.
  TStringList& printers = index >= 0 ? ListForChoice() : GetPrinters();
  if (printers.Empty()) throw EPrinter("No printers defined!");
  std::string name;
  // For example, with three printers, -1 chooses the default through "*", 2 chooses printers[2] by
  // name, and 3 throws.
  if (index == -1)
    name = "*";
  else if (index >= 0 && index < printers.Count())
    name = printers[index];
  else
    throw EPrinter("Printer index out of range!");
  SetPrinter(name);
  DoResetFontsList();
}

void TPrinter::SetPrinter(const std::string& name) {
  if (name == "*") {
    const int remembered = printerIndex_;
    // Cleared first so that Refresh keeps no earlier choice.
    printerIndex_ = -1;
    Refresh();
    TStringList& printers = GetPrinters();
    if (!printers.Empty()) {
      // The default must be the first listed printer: any result other than position 0 counts as
      // failure.
      const int result = DoSetPrinter(printers[0]);
      if (result != 0) {
        // On failure the earlier printer is chosen again if its index is still in range, and then
        // the error is thrown.
        if (remembered >= 0 && remembered < printers.Count()) printerIndex_ = DoSetPrinter(printers[remembered]);
        throw EPrinter("Unable to set default printer!");
      }
      printerIndex_ = result;
    }
  } else {
    // An empty name chooses nothing but still reaches PrinterSelected.
    TStringList& printers = name.empty() ? GetPrinters() : ListForChoice();
    if (!printers.Empty() && !name.empty()) {
      const int position = printers.IndexOf(name);
      // DoSetPrinter is skipped only when the name is listed at the current index. A name that is
      // not listed still goes to the back end.
      if (position < 0 || position != printerIndex_) {
        try {
          const int result = DoSetPrinter(name);
          // A negative result means the back end has no such printer.
          if (result < 0) throw EPrinter(fmt::format("Printer \"{}\" doesn't exist.", name));
          printerIndex_ = result;
        } catch (...) {
          // Left as the list's first read leaves it; the first printer is the one that failed otherwise.
          if (position != 0) SelectDefaultPassingOverFailure();
          throw;
        }
      }
    }
  }
  PrinterSelected();
}

void TPrinter::Refresh() {
  if (printing_) throw EPrinter("Printer is printing");
  // The name is kept rather than the index, since positions can shift when the list is rebuilt.
  const std::string selected = printerIndex_ >= 0 && printers_ && printerIndex_ < printers_->Count()
                                   ? (*printers_)[printerIndex_]
                                   : std::string();
  if (printers_) {
    DoResetPrintersList();
    printers_.reset();
  }
  TStringList& printers = selected.empty() ? GetPrinters() : ListForChoice();
  // Cleared so that SetPrinter sees the name as not yet chosen and calls DoSetPrinter for its new
  // position.
  printerIndex_ = -1;
  // A printer gone from the new list leaves nothing selected, as before.
  if (!selected.empty() && printers.IndexOf(selected) >= 0) SetPrinter(selected);
}

// Modes -------------------------------------------------------------------------------------------

void TPrinter::SetRawMode(bool value) {
  if (value == rawMode_) return;
  if (printing_) throw EPrinter("Printer is printing");
  // The hook runs before the flag changes, so the back end still sees the old mode.
  RawModeChanging();
  rawMode_ = value;
}

void TPrinter::CheckRawMode(bool raw, const std::string& message) {
  if (rawMode_ == raw) return;
  if (!message.empty()) throw EPrinter(message);
  // For example, CheckRawMode(true) outside raw mode throws "Printer is not in Raw Mode".
  throw EPrinter(raw ? "Printer is not in Raw Mode" : "Printer is in Raw Mode");
}

TCanvasClass TPrinter::DoGetDefaultCanvasClass() {
  return [](TPrinter& printer) { return std::make_unique<TPrinterCanvas>(printer); };
}

TPrinterCanvas& TPrinter::GetCanvas() {
  if (rawMode_) throw EPrinter("Canvas not allowed in Raw Mode");
  // Made once from the back end's canvas class and kept until DoDestroy.
  if (!canvas_) {
    TCanvasClass canvasClass = DoGetDefaultCanvasClass();
    if (!canvasClass) throw Exception("Canvas Class not defined.");
    canvas_ = canvasClass(*this);
  }
  return *canvas_;
}

std::int32_t TPrinter::SubmitFile(const std::string&, const std::string& format) { throw CannotSubmit(format); }

std::int32_t TPrinter::SubmitProduced(const std::string& format, const std::function<void(const TByteSink&)>&) {
  throw CannotSubmit(format);
}

EPrinter TPrinter::CannotSubmit(const std::string& format) {
  // With no printers listed, GetPrinterName gives "" and the message names no printer.
  return EPrinter(fmt::format("Printer {} cannot print files of type {}", GetPrinterName(), format));
}

bool TPrinter::Write(const void*, std::int32_t, std::int32_t& written) {
  written = 0;
  return false;
}

// Settings ----------------------------------------------------------------------------------------

int TPrinter::GetCopies() {
  const int copies = DoGetCopies();
  // A count of zero or less from the back end reads as 1.
  return copies <= 0 ? 1 : copies;
}

void TPrinter::SetCopies(int copies) {
  if (printing_) throw EPrinter("Printer is printing");
  // Counts below 1 become 1, for example 0 becomes 1, before the printers are checked.
  if (copies < 1) copies = 1;
  if (GetPrinters().Empty()) throw EPrinter("No printers found.");
  DoSetCopies(copies);
}

TPaperSize& TPrinter::GetPaperSize() {
  if (!paperSize_) paperSize_ = std::make_unique<TPaperSize>(this);
  return *paperSize_;
}

int TPrinter::GetPageWidth() {
  // With no printers listed this returns 0 without making the paper size.
  if (GetPrinters().Empty()) return 0;
  const TRect32 work = GetPaperSize().GetPaperRect().WorkRect;
  // For example, a WorkRect with Left 100 and Right 4900 gives a width of 4800.
  return work.Right - work.Left;
}

int TPrinter::GetPageHeight() {
  if (GetPrinters().Empty()) return 0;
  const TRect32 work = GetPaperSize().GetPaperRect().WorkRect;
  return work.Bottom - work.Top;
}

void TPrinter::SetBinName(const std::string& name) {
  if (printing_) throw EPrinter("Printer is printing");
  DoSetBinName(name);
}

void TPrinter::SetMediaTypeName(const std::string& name) { DoSetMediaTypeName(name); }

TStringList& TPrinter::GetBins() {
  if (!bins_) bins_ = std::make_unique<TStringList>();
  // DoEnumBins fills the same list again on every call; the base does nothing to it.
  DoEnumBins(*bins_);
  return *bins_;
}

TStringList& TPrinter::GetMediaTypes() {
  if (!mediaTypes_) mediaTypes_ = std::make_unique<TStringList>();
  DoEnumMediaTypes(*mediaTypes_);
  return *mediaTypes_;
}

void TPrinter::DoSetBinName(const std::string& name) {
  // The base accepts no bin and only logs, and only when a bin list has been read and is not
  // empty.
  if (bins_ && !bins_->Empty()) DebugLog(fmt::format("Warning: bin {} is not allowed", name));
}

void TPrinter::DoSetMediaTypeName(const std::string& name) {
  if (mediaTypes_ && !mediaTypes_->Empty()) DebugLog(fmt::format("Warning: media type {} is not allowed", name));
}

}  // namespace kestrane
