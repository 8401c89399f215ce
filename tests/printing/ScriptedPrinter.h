/*
 * The canvas subclass logs its four document hooks into the printer's own log_, so canvas steps
 * and back-end steps interleave in one sequence. Public fields, set before the calls, decide what
 * the back end reports, and counters record how often enumeration, selection and raw-mode changes
 * happened. A 200 by 200 RGB24 cairo surface owned by the printer receives the drawing of non-raw
 * documents through the canvas handle. Two helpers turn an exception raised by a call into its
 * message, one for EPrinter and one for other Exceptions.
 */
#pragma once
// A printer back end whose platform steps follow a script and are written to a log, so the tests can
// check what the printer object asks of its back end and in which order.

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "printing/printer/Printer.h"
#include "printing/printer/PrinterCanvas.h"

namespace kestrane::test {

class TScriptedPrinter;

class TScriptedCanvas : public TPrinterCanvas {
 public:
  // The canvas keeps a reference to the printer's log_, so it must not outlive that printer.
  TScriptedCanvas(TPrinter& printer, std::vector<std::string>& log) : TPrinterCanvas(printer), log_(log) {}
  void BeginDoc() override { log_.push_back("canvas.BeginDoc"); }
  void BeginPage() override { log_.push_back("canvas.BeginPage"); }
  void EndPage() override { log_.push_back("canvas.EndPage"); }
  void EndDoc() override { log_.push_back("canvas.EndDoc"); }

 private:
  std::vector<std::string>& log_;
};

class TScriptedPrinter : public TPrinter {
 public:
  explicit TScriptedPrinter(std::vector<std::string> printers = {}) : printers_(std::move(printers)) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 200);
    cairo_ = cairo_create(surface_);
  }
  // Destroy() runs before the cairo context and surface are freed, since the canvas may still hold
  // the context it was given in DoBeginDoc.
  ~TScriptedPrinter() override {
    Destroy();
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
  }

  // Script.
  std::vector<std::string> printers_;
  std::set<std::string> refused_;       // names DoSetPrinter fails for
  std::map<std::string, int> answers_;  // what DoSetPrinter answers instead of the position
  std::vector<std::string> papers_;
  std::vector<std::string> bins_;
  std::vector<std::string> mediaTypes_;
  int copies_ = 1;
  int orientation_ = 0;
  int dpi_ = 300;
  bool ownNewPage_ = false;
  bool noCanvasClass_ = false;
  std::int32_t jobId_ = 42;

  // What happened.
  std::vector<std::string> log_;
  int enumerations_ = 0;
  int selections_ = 0;
  int rawModeChanges_ = 0;

  cairo_surface_t* Surface() const { return surface_; }

  // CheckRawMode(true) raises outside raw mode; otherwise every requested byte is reported as
  // written without being stored.
  bool Write(const void*, std::int32_t count, std::int32_t& written) override {
    CheckRawMode(true);
    written = count;
    return true;
  }
  int GetXDPI() override { return dpi_; }
  int GetYDPI() override { return dpi_; }

 protected:
  void DoBeginDoc() override {
    log_.push_back("DoBeginDoc");
    // Only drawn documents hand the canvas the cairo context; raw documents never touch it.
    if (!GetRawMode()) GetCanvas().SetHandle(cairo_);
  }
  bool HasOwnNewPage() const override { return ownNewPage_; }
  void DoNewPage() override { log_.push_back("DoNewPage"); }
  void DoBeginPage() override { log_.push_back("DoBeginPage"); }
  void DoEndPage() override { log_.push_back("DoEndPage"); }
  std::int32_t DoEndDoc(bool aborted) override {
    log_.push_back(aborted ? "DoEndDoc(aborted)" : "DoEndDoc");
    return jobId_;
  }
  void DoAbort() override { log_.push_back("DoAbort"); }
  void DoEnumPrinters(TStringList& list) override {
    ++enumerations_;
    for (const auto& name : printers_) list.Add(name);
  }
  // A refused name gives -1 and a scripted answer overrides; otherwise the name's position in the
  // printer list is returned.
  int DoSetPrinter(const std::string& name) override {
    log_.push_back("DoSetPrinter(" + name + ")");
    if (refused_.count(name)) return -1;
    if (answers_.count(name)) return answers_[name];
    return GetPrinters().IndexOf(name);
  }
  void PrinterSelected() override { ++selections_; }
  void RawModeChanging() override { ++rawModeChanges_; }
  int DoGetCopies() override { return copies_; }
  void DoSetCopies(int copies) override { copies_ = copies; }
  int DoGetOrientation() override { return orientation_; }
  void DoSetOrientation(int code) override { orientation_ = code; }
  // Unlike the bin and media-type hooks, this one appends to the list without clearing it first.
  void DoEnumPapers(TStringList& list) override {
    for (const auto& name : papers_) list.Add(name);
  }
  void DoEnumBins(TStringList& list) override {
    list.Clear();
    for (const auto& name : bins_) list.Add(name);
  }
  void DoEnumMediaTypes(TStringList& list) override {
    list.Clear();
    for (const auto& name : mediaTypes_) list.Add(name);
  }
  TCanvasClass DoGetDefaultCanvasClass() override {
    // An empty canvas class leads GetCanvas to raise a plain Exception, as the Canvas tests
    // expect.
    if (noCanvasClass_) return {};
    return [this](TPrinter& printer) { return std::make_unique<TScriptedCanvas>(printer, log_); };
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cairo_;
};

// The message of the EPrinter the call raises ("" when it raises none).
inline std::string PrinterErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EPrinter& error) {
    return error.what();
  }
  return "";
}

// The message of a plain failure that is not an EPrinter ("" when there is none).
inline std::string PlainErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EPrinter&) {
    return "(a printer error)";
  } catch (const Exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace kestrane::test
