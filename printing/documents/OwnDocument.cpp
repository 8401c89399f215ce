/*
 * Wraps a renderer's drawing in a printer document in one of two ways. PrintInDocument either
 * draws into a document the printer already has open or begins a document of its own and ends it.
 * The PDF path first asks the printer for its PDF layout settings, then opens an unnamed file
 * beside the job's file, lets the renderer write bytes into it through the sink, and submits it by
 * its descriptor path. OwnPdfMode gives nothing once a document is open, so it must be asked
 * before one is begun.
 */
#include "printing/documents/OwnDocument.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/WriteAll.h"
#include "platform/system/AnonymousFile.h"
#include "printing/printer/Printer.h"

namespace kestrane {

std::uint32_t PrintInDocument(TPrinter& printer, bool noPages, const std::function<void()>& drawPages) {
  // Inside an open document the pages join it and whoever opened it ends it, so there is no job id
  // to return.
  if (printer.GetPrinting()) {
    drawPages();
    return 0;
  }
  printer.SetRawMode(false);
  printer.BeginDoc();
  try {
    drawPages();
  } catch (...) {
    try {
      // EndDoc, not Abort, so pages drawn before the failure still print; the rethrow passes the
      // drawing's error on.
      if (printer.GetPrinting()) printer.EndDoc();
    } catch (...) {  // NOLINT(bugprone-empty-catch) the drawing's failure is the one to report
    }
    throw;
  }
  if (noPages) {
    printer.Abort();
    return 0;
  }
  return static_cast<std::uint32_t>(printer.EndDoc());
}

std::optional<DeviceMode> OwnPdfMode(TPrinter& printer) {
  if (printer.GetPrinting()) return std::nullopt;
  // As a document of its own would be.
  printer.SetRawMode(false);
  DeviceMode mode;
  if (!printer.GetPdfDocumentMode(mode)) return std::nullopt;
  return mode;
}

std::optional<TOwnPdf> OpenOwnPdf(const DeviceMode& mode, const std::string& filePath) {
  TOwnPdf pdf;
  pdf.Mode = mode;
  try {
    pdf.File = TUniqueFd(OpenAnonymousFile(std::filesystem::path(filePath).parent_path()));
  } catch (const Exception&) {
    // The canvas's document goes elsewhere.
    return std::nullopt;
  }
  return pdf;
}

std::optional<TOwnPdf> BeginOwnPdf(TPrinter& printer, const std::string& filePath) {
  const std::optional<DeviceMode> mode = OwnPdfMode(printer);
  return mode ? OpenOwnPdf(*mode, filePath) : std::nullopt;
}

TByteSink OwnPdfSink(const TOwnPdf& pdf) {
  return [fd = pdf.File.get()](const void* data, std::size_t size) {
    if (!WriteAll(fd, data, size)) throw EPrinter(fmt::format("Unable to spool the document: {}", std::strerror(errno)));
  };
}

std::uint32_t SubmitOwnPdf(TPrinter& printer, const TOwnPdf& pdf) {
  // The printer reads the unnamed file through this process's descriptor path, which holds only
  // while pdf.File stays open.
  return static_cast<std::uint32_t>(printer.SubmitFile(fmt::format("/proc/self/fd/{}", pdf.File.get()), "application/pdf"));
}

}  // namespace kestrane
