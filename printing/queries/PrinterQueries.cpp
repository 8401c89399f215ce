#include "printing/queries/PrinterQueries.h"

#include <cups/ipp.h>
#include <fmt/format.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/PrinterCapabilities.h"
#include "platform/cups/SpoolerError.h"
#include "platform/cups/SpoolerPrinters.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterDevice.h"
#include "printing/printer/SystemPrinter.h"

namespace kestrane {

namespace {

constexpr const char* kPrinterKey = "printer_name";
constexpr const char* kPaperKey = "paper_name";
constexpr const char* kDefaultPrinter = "default";

// The requested printer, taken as text whatever JSON type the page sent.
std::optional<std::string> RequestText(const Json& request, const char* key) {
  if (!request.is_object() || !request.contains(key)) return std::nullopt;
  const Json& value = request.at(key);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// With no default the first queue would be selected in its place, and its papers would pass for the
// default printer's.
void RequireDefaultPrinter() {
  TCupsConnection connection;
  const std::string name = DefaultPrinterName(connection);
  if (name.empty() || !GetSpoolerPrinter(connection, name)) throw EPrinter(kErrNoDefaultPrinter);
}

std::unique_ptr<TPrinter> SelectedPrinter(const std::string& name) {
  if (name == kDefaultPrinter) RequireDefaultPrinter();
  std::unique_ptr<TPrinter> printer = NewSystemPrinter();
  printer->SetPrinter(name == kDefaultPrinter ? "*" : name);
  return printer;
}

// The names of one list, as far as it could be read.
Json ListQuery(const Json& request, const char* key, const std::function<TStringList&(TPrinter&)>& list) {
  const auto name = RequestText(request, kPrinterKey);
  if (!name) return Json::object();
  std::unique_ptr<TPrinter> printer = SelectedPrinter(*name);
  Json names = Json::array();
  try {
    const TStringList& entries = list(*printer);
    for (int i = 0; i < entries.Count(); ++i) names.push_back(entries[i]);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the reply carries what was read
  }
  Json reply = Json::object();
  reply[key] = std::move(names);
  return reply;
}

}  // namespace

std::string QueryDefaultPaperName(const Json& request) {
  const auto name = RequestText(request, kPrinterKey);
  return name ? SelectedPrinter(*name)->GetPaperSize().GetDefaultPaperName() : "";
}

std::string QueryDefaultTrayName(const Json& request) {
  const auto name = RequestText(request, kPrinterKey);
  return name ? SelectedPrinter(*name)->GetDefaultBinName() : "";
}

Json QueryPaperInfo(const Json& request) {
  const auto name = RequestText(request, kPrinterKey);
  const auto paper = RequestText(request, kPaperKey);
  if (!name || !paper) return Json::object();
  std::unique_ptr<TPrinter> printer = SelectedPrinter(*name);
  TPaperSize& papers = printer->GetPaperSize();
  papers.SetPaperName(*paper);
  const TPaperRect rect = papers.GetPaperRect();
  Json reply = Json::object();
  reply["dpi"] = printer->GetXDPI();
  reply["width"] = rect.PhysicalRect.Right - rect.PhysicalRect.Left;
  reply["height"] = rect.PhysicalRect.Bottom - rect.PhysicalRect.Top;
  reply["printableArea"] = {{"left", rect.WorkRect.Left},
                            {"top", rect.WorkRect.Top},
                            {"right", rect.WorkRect.Right},
                            {"bottom", rect.WorkRect.Bottom}};
  return reply;
}

Json QueryPapers(const Json& request) {
  return ListQuery(request, "papers", [](TPrinter& p) -> TStringList& { return p.GetPaperSize().GetSupportedPapers(); });
}

Json QueryTrays(const Json& request) {
  return ListQuery(request, "trays", [](TPrinter& p) -> TStringList& { return p.GetBins(); });
}

Json QueryMediaTypes(const Json& request) {
  return ListQuery(request, "mediaTypes", [](TPrinter& p) -> TStringList& { return p.GetMediaTypes(); });
}

void PurgePrintJobs(const Json& request) {
  const auto requested = RequestText(request, kPrinterKey);
  if (!requested) return;
  // Only "default" needs the printer object; a named queue is looked up in the spooler as it is.
  const std::string name = *requested == kDefaultPrinter ? SelectedPrinter(*requested)->GetPrinterName() : *requested;
  // A printer that is not there is named as every other query on a printer names it.
  const EPrinter missing(fmt::format("Printer \"{}\" doesn't exist.", *requested));
  const auto cannotOpen = [&name](int code) {
    return EPrinter("Could not open printer name: " + name + " - Error code: " + std::to_string(code));
  };
  // Page input: only a real queue name goes to the spooler.
  if (!IsQueueName(name)) throw missing;
  std::unique_ptr<TCupsConnection> connection;
  try {
    connection = std::make_unique<TCupsConnection>();
    if (!GetSpoolerPrinter(*connection, name)) throw missing;
  } catch (const ESpooler& e) {
    throw cannotOpen(e.Code());
  }
  try {
    PurgeJobs(*connection, name);
  } catch (const ESpooler& e) {
    throw EPrinter("Could not delete print jobs. Error code: " + std::to_string(e.Code()));
  }
}

bool SupportsDuplex(TPrinter& printer) {
  try {
    TStringList& printers = printer.GetPrinters();
    const int index = printer.GetPrinterIndex();
    if (index < 0 || index >= printers.Count()) return false;
    const auto* device = dynamic_cast<const TPrinterDevice*>(printers.Entry(index).Object.get());
    const std::string queue = device ? device->Device : printers[index];
    TCupsConnection connection;
    return ReadPrinterCapabilities(connection, queue).Duplex;
  } catch (const std::exception&) {
    return false;
  }
}

std::int32_t GetCustomPaperId(TPrinter& printer) {
  try {
    const TStringList& papers = printer.GetPaperSize().GetSupportedPapers();
    for (int i = 0; i < papers.Count(); ++i) {
      const std::int64_t id = papers.Entry(i).Id;
      if (id == 256 || id == 32767) return static_cast<std::int32_t>(id);
    }
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a list that cannot be read offers none
  }
  return 0;
}

}  // namespace kestrane
