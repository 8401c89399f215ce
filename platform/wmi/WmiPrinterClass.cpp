// Win32_Printer over the spooler's queues.

#include <array>
#include <optional>

#include "core/HostInfo.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/PrinterCapabilities.h"
#include "platform/cups/PrinterStatusBits.h"
#include "platform/cups/SpoolerPrinters.h"
#include "platform/wmi/WmiClass.h"
#include "platform/wmi/WmiPrinterFacts.h"

namespace kestrane {

namespace {

// What a queue says beyond its description; read only when a query asks for one of these facts,
// as it costs the capability model and another request.
struct TPrinterDetails {
  // Filled by ReadPrinterCapabilities. Formats comes from document-format-supported, and the two
  // optional fields stay empty when the queue does not report them.
  TPrinterCapabilities Capabilities;
  std::vector<std::string> Formats;
  std::optional<int> PagesPerMinute;
  std::optional<int> DefaultCopies;
};

// -1 stands for an absent attribute, so a reported -1 also comes back empty.
std::optional<int> OptionalInt(ipp_t* response, const char* name) {
  const int missing = -1;
  const int value = IppInt(response, name, missing);
  return value == missing ? std::nullopt : std::optional<int>(value);
}

// Keeps a reference to the connection, so the row must not outlive it. The costly details are
// fetched at most once per row.
class TPrinterRow : public IWmiRow {
 public:
  TPrinterRow(TCupsConnection& connection, TSpoolerPrinter printer)
      : connection_(connection), printer_(std::move(printer)) {}

  TWmiValue Value(std::string_view property) override;

  const TSpoolerPrinter& Printer() const { return printer_; }
  // The attribute and status bits are recomputed from the queue description on every call and are
  // not cached.
  std::uint32_t Attributes() const { return PrinterAttributeBits(printer_); }
  bool HasAttribute(std::uint32_t bit) const { return (Attributes() & bit) != 0; }
  std::uint32_t StatusBits() const { return PrinterStatusBits(printer_); }

  // The first call reads the capability model and sends a printer-attributes request; later calls
  // return the cached result. Several detail properties in one query therefore cost one fetch per
  // row. If any step throws, nothing is cached and the next call starts over.
  const TPrinterDetails& Details() {
    if (!details_) {
      TPrinterDetails details;
      details.Capabilities = ReadPrinterCapabilities(connection_, printer_.Name);
      IppPtr request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printer_.Name);
      const char* const wanted[] = {"pages-per-minute", "document-format-supported", "copies-default"};
      ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                    static_cast<int>(std::size(wanted)), nullptr, wanted);
      IppPtr response =
          DoRequest(connection_, std::move(request), "Unable to read the attributes of \"" + printer_.Name + "\"");
      details.Formats = IppTexts(response.get(), "document-format-supported");
      details.PagesPerMinute = OptionalInt(response.get(), "pages-per-minute");
      details.DefaultCopies = OptionalInt(response.get(), "copies-default");
      // Stored only after every part has been read, so the cache never holds partial details.
      details_ = std::move(details);
    }
    return *details_;
  }

 private:
  TCupsConnection& connection_;
  TSpoolerPrinter printer_;
  std::optional<TPrinterDetails> details_;
};

// Caption, DeviceID and Name all report the queue name. Comment and Description both report Info.
TWmiValue QueueName(TPrinterRow& row) { return row.Printer().Name; }
TWmiValue Info(TPrinterRow& row) { return row.Printer().Info; }

// The display name of every paper in the capability model, in the model's order.
TWmiValue PaperNames(TPrinterRow& row) {
  std::vector<std::string> names;
  for (const auto& paper : row.Details().Capabilities.Papers) names.push_back(paper.Name);
  return TWmiValue::TextArray(names);
}

TWmiValue DefaultPaper(TPrinterRow& row) {
  const TPrinterCapabilities& caps = row.Details().Capabilities;
  // Null when the default keyword names no known paper.
  const TPaperInfo* paper = caps.PaperByKeyword(caps.DefaultPaper);
  return paper ? TWmiValue(paper->Name) : TWmiValue();
}

TWmiValue Languages(TPrinterRow& row) {
  TWmiValue::TArray codes;
  // For example, formats ["application/postscript", "text/plain; charset=utf-8"] give [6, 31].
  for (const std::uint16_t code : WmiLanguagesOf(row.Details().Formats)) codes.emplace_back(static_cast<int>(code));
  return TWmiValue::Array(std::move(codes));
}

// The bit is a template argument, so each instance is a plain function that fits the table's
// getter slot. Attribute<SHARED>, for example, is true when that bit is set.
template <std::uint32_t Bit>
TWmiValue Attribute(TPrinterRow& row) {
  return row.HasAttribute(Bit);
}

using TPrinterProperty = TWmiProperty<TPrinterRow>;
using namespace printer_attribute;

// Every property of the class; those without a getter are facts the spooler does not have.
constexpr std::array<TPrinterProperty, 86> kPrinterProperties = {{
    {"Attributes", [](TPrinterRow& r) { return TWmiValue(r.Attributes()); }},
    {"Availability"},
    {"AvailableJobSheets"},
    {"AveragePagesPerMinute", [](TPrinterRow& r) { return WmiOptional(r.Details().PagesPerMinute); }},
    {"Capabilities"},
    {"CapabilityDescriptions"},
    {"Caption", QueueName},
    {"CharSetsSupported"},
    {"Comment", Info},
    {"ConfigManagerErrorCode"},
    {"ConfigManagerUserConfig"},
    {"CreationClassName", [](TPrinterRow&) { return TWmiValue("Win32_Printer"); }},
    {"CurrentCapabilities"},
    {"CurrentCharSet"},
    {"CurrentLanguage"},
    {"CurrentMimeType"},
    {"CurrentNaturalLanguage"},
    {"CurrentPaperType"},
    {"Default", [](TPrinterRow& r) { return TWmiValue(r.Printer().IsDefault); }},
    {"DefaultCapabilities"},
    {"DefaultCopies", [](TPrinterRow& r) { return WmiOptional(r.Details().DefaultCopies); }},
    {"DefaultLanguage"},
    {"DefaultMimeType"},
    {"DefaultNumberUp"},
    {"DefaultPaperType", DefaultPaper},
    {"DefaultPriority"},
    {"Description", Info},
    {"DetectedErrorState"},
    {"DeviceID", QueueName},
    {"Direct"},
    {"DoCompleteFirst"},
    {"DriverName", [](TPrinterRow& r) { return TWmiValue(r.Printer().MakeAndModel); }},
    {"EnableBIDI", Attribute<ENABLE_BIDI>},
    {"EnableDevQueryPrint"},
    {"ErrorCleared"},
    {"ErrorDescription"},
    {"ErrorInformation"},
    {"ExtendedDetectedErrorState"},
    {"ExtendedPrinterStatus", [](TPrinterRow& r) { return TWmiValue(int{WmiExtendedPrinterStatus(r.StatusBits())}); }},
    {"Hidden"},
    {"HorizontalResolution", [](TPrinterRow& r) { return TWmiValue(r.Details().Capabilities.XDpi); }},
    {"InstallDate"},
    {"JobCountSinceLastReset", [](TPrinterRow& r) { return TWmiValue(r.Printer().JobCount); }},
    {"KeepPrintedJobs"},
    {"LanguagesSupported", Languages},
    {"LastErrorCode"},
    {"Local", Attribute<LOCAL>},
    {"Location", [](TPrinterRow& r) { return TWmiValue(r.Printer().Location); }},
    {"MarkingTechnology"},
    {"MaxCopies", [](TPrinterRow& r) { return TWmiValue(r.Details().Capabilities.MaxCopies); }},
    {"MaxNumberUp"},
    {"MaxSizeSupported"},
    {"MimeTypesSupported", [](TPrinterRow& r) { return TWmiValue::TextArray(r.Details().Formats); }},
    {"Name", QueueName},
    {"NaturalLanguagesSupported"},
    {"Network", Attribute<NETWORK>},
    {"PaperSizesSupported"},
    {"PaperTypesAvailable"},
    {"Parameters"},
    {"PNPDeviceID"},
    {"PortName", [](TPrinterRow& r) { return TWmiValue(r.Printer().DeviceUri); }},
    {"PowerManagementCapabilities"},
    {"PowerManagementSupported"},
    {"PrinterPaperNames", PaperNames},
    {"PrinterState", [](TPrinterRow& r) { return TWmiValue(r.StatusBits()); }},
    {"PrinterStatus", [](TPrinterRow& r) { return TWmiValue(int{WmiPrinterStatus(r.StatusBits())}); }},
    {"PrintJobDataType"},
    {"PrintProcessor"},
    {"Priority"},
    {"Published"},
    {"Queued"},
    {"RawOnly", Attribute<RAW_ONLY>},
    {"SeparatorFile"},
    {"ServerName"},
    {"Shared", Attribute<SHARED>},
    {"ShareName"},
    {"SpoolEnabled"},
    {"StartTime"},
    {"Status"},
    {"StatusInfo"},
    {"SystemCreationClassName", [](TPrinterRow&) { return TWmiValue("Win32_ComputerSystem"); }},
    {"SystemName", [](TPrinterRow&) { return TWmiValue(GetHostComputerName()); }},
    {"TimeOfLastReset"},
    {"UntilTime"},
    {"VerticalResolution", [](TPrinterRow& r) { return TWmiValue(r.Details().Capabilities.YDpi); }},
    {"WorkOffline", Attribute<WORK_OFFLINE>},
}};

TWmiValue TPrinterRow::Value(std::string_view property) {
  return WmiRowValue<TPrinterRow>(kPrinterProperties, *this, property);
}

// A property counts as known even without a getter. Queries are checked against this before any
// row is read.
bool KnowsPrinterProperty(std::string_view property) { return FindWmiProperty<TPrinterRow>(kPrinterProperties, property) != nullptr; }

// One row per queue. All rows share the caller's connection for their later detail fetches.
TWmiRows PrinterRows(TCupsConnection& connection) {
  TWmiRows rows;
  for (TSpoolerPrinter& printer : EnumSpoolerPrinters(connection, false))
    rows.push_back(std::make_unique<TPrinterRow>(connection, std::move(printer)));
  return rows;
}

}  // namespace

const TWmiClass& Win32PrinterClass() {
  // Built on the first call and shared by reference afterwards.
  static const TWmiClass c{"Win32_Printer", KnowsPrinterProperty, PrinterRows};
  return c;
}

}  // namespace kestrane
