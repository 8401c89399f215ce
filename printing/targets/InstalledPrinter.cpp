#include "printing/targets/InstalledPrinter.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "printing/printer/CupsPrinter.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/documents/JobFileInfo.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/Printer.h"
#include "printing/queries/PrinterQueries.h"
#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {
namespace {

std::int32_t ToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TInstalledPrinter::TInstalledPrinter(const Json& printer)
    : requestedName_(JsonString(printer, "name")),
      trayName_(JsonString(printer, "tray")),
      paperName_(JsonString(printer, "paper")),
      useDefaultIfNotExist_(JsonBool(printer, "use_default")),
      autoDetectRawModeDataType_(JsonBool(printer, "auto_detect_raw_mode_data_type")),
      driverModel_(ToInt32(JsonInt(printer, "driver_model"))),
      mediaType_(JsonString(printer, "media_type")) {
  // Codes below 0 name no duplex option either, so they are refused with those above 3.
  const std::int64_t duplex = JsonInt(printer, "duplex");
  if (duplex < doDefault || duplex > doDuplexShortEdge) throw Exception("Invalid values");
  duplex_ = static_cast<std::int32_t>(duplex);
}

void TInstalledPrinter::SelectPrinter(TPrinter& printer) {
  try {
    if (requestedName_ == "default")
      printer.SetPrinterIndex(-1);
    else
      printer.SetPrinter(requestedName_);
  } catch (const std::exception& error) {
    if (!useDefaultIfNotExist_) throw Exception(error.what());
    printer.SetPrinterIndex(-1);
  }
}

void TInstalledPrinter::SelectPaper(TJobFileInfo& description, TPrinter& printer) {
  try {
    if (!IsCustomPaperSize(paperName_)) {
      printer.GetPaperSize().SetPaperName(paperName_);
      return;
    }
    const std::int32_t id = GetCustomPaperId(printer);
    if (id <= 0) return;
    auto size = std::make_unique<TCustomPaperSize>(paperName_);
    size->ConvertTo(puMillimetres);
    const std::int32_t width = ToTenthsOfMillimetre(size->width);
    const std::int32_t height = ToTenthsOfMillimetre(size->height);
    description.customPaperSize = std::move(size);
    if (auto* cups = dynamic_cast<TCupsPrinter*>(&printer)) cups->SetCustomPaperSize(id, width, height);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the printer keeps its current paper
  }
}

void TInstalledPrinter::SelectTray(TPrinter& printer) {
  // Setting a bin the printer does not list changes nothing; the job would come out of another tray
  // than the page asked for, so it is refused instead.
  if (printer.GetBins().IndexOf(trayName_) < 0)
    throw EPrinter(fmt::format("Bin {} is not allowed on printer {}", trayName_, printer.GetPrinterName()));
  printer.SetBinName(trayName_);
}

void TInstalledPrinter::Print(TJobFileInfo& description, TPrinter& printer) {
  description.customPaperSize.reset();
  SelectPrinter(printer);
  name_ = printer.GetPrinterName();

  if (paperName_.empty())
    SelectDefaultPaper(printer);
  else
    SelectPaper(description, printer);

  if (trayName_.empty())
    SelectDefaultBin(printer);
  else
    SelectTray(printer);

  if (!mediaType_.empty()) {
    try {
      printer.SetMediaTypeName(mediaType_);
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the printer keeps its media type
    }
  }

  printer.DoSetDuplex(static_cast<TDuplexOption>(duplex_));
  printer.SetCopies(copies_);
  printer.Title = description.doc_name.empty() ? description.file_name : description.doc_name;
  // Queues here have no driver models: raw data always goes to the spooler as it is.
  printer.SetRawDataType("RAW");
  RenderFile(description, printer);
}

}  // namespace kestrane
