#pragma once
// The document around a renderer's pages: the printer's open one (a group prints several files as
// one document), or one of the renderer's own that is begun here and ended however drawing ends, or a
// PDF the renderer writes itself and hands to the printer whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/ByteSink.h"
#include "core/UniqueFd.h"
#include "platform/cups/DeviceMode.h"

namespace kestrane {

class TPrinter;

// Runs `drawPages` in the open document, or in a new drawn one that is then ended: after a failure
// too, so the pages drawn so far still print and the failure reaches the caller. A new document for
// no pages at all is aborted, as it would print a blank sheet. The job id of a new document, else 0.
std::uint32_t PrintInDocument(TPrinter& printer, bool noPages, const std::function<void()>& drawPages);

// A PDF a renderer writes itself: the settings its pages are laid out for, as the printer would draw a
// document of its own, and the unnamed file beside the job's file `filePath` it goes into, on disk like
// every spooled document and gone once submitted.
struct TOwnPdf {
  DeviceMode Mode;
  TUniqueFd File;
};

// The settings such a PDF is laid out for; nothing when the printer draws its documents itself (an open
// document, a printer that takes no such file): the pages then go to the canvas.
std::optional<DeviceMode> OwnPdfMode(TPrinter& printer);
// The file for a PDF laid out for `mode`; nothing when the folder cannot hold it.
std::optional<TOwnPdf> OpenOwnPdf(const DeviceMode& mode, const std::string& filePath);
// Both at once; nothing when either is missing.
std::optional<TOwnPdf> BeginOwnPdf(TPrinter& printer, const std::string& filePath);
// Writes to the PDF's file; EPrinter when it cannot be written.
TByteSink OwnPdfSink(const TOwnPdf& pdf);
// Hands the written PDF to the printer as one job; its id.
std::uint32_t SubmitOwnPdf(TPrinter& printer, const TOwnPdf& pdf);

}  // namespace kestrane
