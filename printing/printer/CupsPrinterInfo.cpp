// Enumeration and properties of the CUPS printer: the printer list with the default printer first, the
// paper, tray and media type lists of the selected printer, its defaults and paper rectangles, and the
// properties read from the spooler's description of the printer.
#include <cups/cups.h>
#include <fmt/format.h>

#include <cmath>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/MediaNames.h"
#include "platform/cups/PrinterStatusBits.h"
#include "platform/cups/SpoolerPrinters.h"
#include "printing/printer/CupsPrinter.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterDevice.h"

namespace kestrane {

namespace {

// Rounds to the nearest pixel at 2540 hundredths of a millimetre per inch; for example, 21000 (210
// mm) at 300 dpi is 21000 × 300 / 2540 ≈ 2480.3, which gives 2480.
std::int32_t HundredthsMmToPixels(int hundredths, int dpi) {
  return static_cast<std::int32_t>(std::nearbyint(hundredths * static_cast<double>(dpi) / 2540.0));
}

}  // namespace

TPrinterState PrinterStateOfStatus(std::uint32_t status, int queuedJobs) {
  using namespace printer_status;
  // A status of 0 with 3 queued jobs gives psPrinting, and with none gives psReady.
  switch (status) {
    case 0:
      return queuedJobs > 0 ? psPrinting : psReady;
    case PAUSED:
    case ERROR:
    case PAPER_JAM:
    case PAPER_OUT:
    case PAPER_PROBLEM:
    case NO_TONER:
    case PAGE_PUNT:
    case USER_INTERVENTION:
    case OUT_OF_MEMORY:
    case DOOR_OPEN:
      return psStopped;
    case PENDING_DELETION:
    case IO_ACTIVE:
    case PRINTING:
    case WAITING:
    case PROCESSING:
    case INITIALIZING:
    case WARMING_UP:
      return psPrinting;
    default:
      return psUndefined;
  }
}

// The printer list ----------------------------------------------------------------------------------

std::string TCupsPrinter::GetDefaultPrinterName() {
  // Any spooler failure, whether in reading the default or in looking it up, gives an empty name
  // rather than an exception.
  try {
    const std::string name = DefaultPrinterName(Connection());
    if (name.empty()) return "";
    // A default that names no queue is no default; the spooler's spelling is the one to use.
    const std::optional<TSpoolerPrinter> printer = GetSpoolerPrinter(Connection(), name);
    return printer ? printer->Name : "";
  } catch (const Exception&) {
    return "";
  }
}

void TCupsPrinter::DoEnumPrinters(TStringList& list) {
  // The list is recorded before enumerating, so that DoResetPrintersList can release its entries
  // even when the spooler could not be reached.
  listed_ = &list;
  std::vector<TSpoolerPrinter> printers;
  try {
    // The default printer comes first, matched without regard to letter case.
    printers = EnumSpoolerPrinters(Connection(), LocalOnly);
  } catch (const Exception&) {
    return;  // no spooler: no printers
  }
  for (const TSpoolerPrinter& printer : printers) {
    // Each entry owns its record: Name and Device both hold the queue name, Port holds the device
    // URI, and the list id is 0.
    auto device = std::make_unique<TPrinterDevice>();
    device->Name = printer.Name;
    device->Driver = printer.MakeAndModel;
    device->Device = printer.Name;
    device->Port = printer.DeviceUri;
    device->IsDefault = printer.IsDefault;
    list.Add(printer.Name, 0, std::move(device));
  }
}

void TCupsPrinter::DoResetPrintersList() {
  // The device records this object attached are released before the base resets the list. Clearing
  // listed_ keeps a later reset from touching a list that is no longer ours.
  if (listed_)
    for (int i = 0; i < listed_->Count(); ++i) listed_->Entry(i).Object.reset();
  listed_ = nullptr;
  TPrinter::DoResetPrintersList();
}

// Lists of the selected printer ---------------------------------------------------------------------

const TPrinterCapabilities& TCupsPrinter::OpenCapabilities() {
  // When no capabilities are held, the listed device is selected by name first. If that still
  // leaves none, the throw below follows.
  if (!capabilities_)
    if (TPrinterDevice* device = SelectedDevice()) SetPrinter(device->Name);
  if (!capabilities_) throw EPrinter("Printer handle not defined");
  return *capabilities_;
}

// A printer that lists no papers (a raw queue) leaves the list empty; the paper size then offers its
// built-in papers.
void TCupsPrinter::DoEnumPapers(TStringList& list) {
  if (!SelectedDevice()) return;
  // The list is not cleared here, unlike bins and media types, because TPaperSize::RefreshList
  // clears its list before calling this.
  for (const TPaperInfo& paper : OpenCapabilities().Papers) list.Add(paper.Name, paper.Id);
}

void TCupsPrinter::DoEnumBins(TStringList& list) {
  list.Clear();
  if (!SelectedDevice()) return;
  for (const TCapabilityItem& bin : OpenCapabilities().Bins) list.Add(bin.Name, bin.Id);
}

void TCupsPrinter::DoEnumMediaTypes(TStringList& list) {
  list.Clear();
  if (!SelectedDevice()) return;
  for (const TCapabilityItem& type : OpenCapabilities().MediaTypes) list.Add(type.Name, type.Id);
}

// Defaults ------------------------------------------------------------------------------------------

std::string TCupsPrinter::DoGetDefaultPaperName() {
  const TPrinterDevice* device = SelectedDevice();
  if (!device) return "";
  // This goes through the paper size's list, which refreshes itself when the printer index has
  // changed since its last fill.
  return GetPaperSize().GetSupportedPapers().NameOf(device->DefaultPaper, device->DefaultPaperName);
}

std::string TCupsPrinter::DoGetDefaultBinName() {
  TStringList& bins = GetBins();
  const TPrinterDevice* device = SelectedDevice();
  return device ? bins.NameOfId(device->DefaultBin) : std::string();
}

TDuplexOption TCupsPrinter::DoGetDefaultDuplex() {
  const TPrinterDevice* device = SelectedDevice();
  // An orientation code of 0 is read as portrait when the duplex code is turned. With no selected
  // device the result is simplex.
  return device ? DuplexOptionOf(device->DefaultDuplex, DoGetOrientation() == 0) : doSimplex;
}

// Paper rectangles and resolution -------------------------------------------------------------------

int TCupsPrinter::DoGetPaperRect(const std::string& name, TPaperRect& rect) {
  // A result of -1 means no rectangle, which TPaperSize::GetPaperRectOf turns into a "has no
  // defined rectangle" error.
  if (GetPrinters().Empty() || GetRawMode()) return -1;
  if (name == DoGetPaperName()) {
    // The current paper as the device context lays it out, turned with the orientation.
    SetDC();
    const TCupsDeviceContext& dc = *dc_;
    const int offsetX = dc.GetDeviceCaps(PHYSICALOFFSETX), offsetY = dc.GetDeviceCaps(PHYSICALOFFSETY);
    rect.PhysicalRect = {0, 0, dc.GetDeviceCaps(PHYSICALWIDTH), dc.GetDeviceCaps(PHYSICALHEIGHT)};
    // The work rectangle is the printable area moved by the physical offsets; for example, offset
    // 50 and HORZRES 2380 give a left of 50 and a right of 2430.
    rect.WorkRect = {offsetX, offsetY, dc.GetDeviceCaps(HORZRES) + offsetX, dc.GetDeviceCaps(VERTRES) + offsetY};
    return 1;
  }
  // Any other listed paper: its size, not turned, with no margins.
  if (const TPaperInfo* paper = OpenCapabilities().PaperByName(name)) {
    const int xdpi = GetXDPI(), ydpi = GetYDPI();
    // Paper sizes are in hundredths of a millimetre, converted with each axis's own resolution.
    rect.PhysicalRect = {0, 0, HundredthsMmToPixels(paper->Width, xdpi), HundredthsMmToPixels(paper->Length, ydpi)};
    rect.WorkRect = rect.PhysicalRect;
  }
  return 1;
}

int TCupsPrinter::GetXDPI() {
  // With no printers or in raw mode, 72 dpi makes the built-in papers' point sizes map one to one
  // onto pixels in TPaperSize.
  if (GetPrinters().Empty() || GetRawMode()) return 72;
  SetDC();
  return dc_->GetDeviceCaps(LOGPIXELSX);
}

int TCupsPrinter::GetYDPI() {
  if (GetPrinters().Empty() || GetRawMode()) return 72;
  SetDC();
  return dc_->GetDeviceCaps(LOGPIXELSY);
}

// Properties ----------------------------------------------------------------------------------------

TSpoolerPrinter TCupsPrinter::Describe(const char* message) {
  std::string reason;
  try {
    // Two ways can fail: a lookup that finds no printer reports the spooler's last error, and a
    // thrown exception reports its own message. Either is prefixed with `message`.
    if (std::optional<TSpoolerPrinter> printer = GetSpoolerPrinter(Connection(), GetPrinterName())) return *printer;
    reason = cupsLastErrorString();
  } catch (const Exception& error) {
    reason = error.what();
  }
  throw EPrinter(message + reason);
}

bool TCupsPrinter::GetShared() {
  return (PrinterAttributeBits(Describe("GetShared failed : ")) & printer_attribute::SHARED) != 0;
}

bool TCupsPrinter::GetIsFax() {
  return (PrinterAttributeBits(Describe("GetIsFax failed : ")) & printer_attribute::FAX) != 0;
}

std::string TCupsPrinter::GetPort() { return Describe("GetPort failed : ").DeviceUri; }

bool TCupsPrinter::GetIsConnected() {
  const TSpoolerPrinter printer = Describe("GetIsConnected failed : ");
  // A printer set to work offline counts as disconnected whatever its status bits say.
  if (PrinterAttributeBits(printer) & printer_attribute::WORK_OFFLINE) return false;
  return (PrinterStatusBits(printer) & (printer_status::OFFLINE | printer_status::NOT_AVAILABLE)) == 0;
}

bool TCupsPrinter::GetIsBidi() {
  return (PrinterAttributeBits(Describe("GetIsBidi failed : ")) & printer_attribute::ENABLE_BIDI) != 0;
}

bool TCupsPrinter::GetIsRaw() {
  return (PrinterAttributeBits(Describe("GetIsRaw failed : ")) & printer_attribute::RAW_ONLY) != 0;
}

TPrinterType TCupsPrinter::GetPrinterType() {
  const bool network = PrinterAttributeBits(Describe("GetPrinterType failed : ")) & printer_attribute::NETWORK;
  return network ? ptNetwork : ptLocal;
}

TPrinterState TCupsPrinter::GetPrinterState() {
  const TSpoolerPrinter printer = Describe("GetPrinterState failed : ");
  // The queued job count decides only between printing and ready, when no status bit is set.
  return PrinterStateOfStatus(PrinterStatusBits(printer), printer.JobCount);
}

std::uint32_t TCupsPrinter::GetRawPrinterStatus() {
  try {
    // A description that cannot be read gives 0, the same value as a printer with no status bits
    // set.
    return PrinterStatusBits(Describe(""));
  } catch (const Exception&) {
    return 0;
  }
}

// Only psStopped blocks printing; psUndefined and psPrinting both count as able to print.
bool TCupsPrinter::GetCanPrint() { return GetPrinterState() != psStopped; }

bool TCupsPrinter::GetCanRenderCopies() {
  // With no printers the base class decides.
  if (GetPrinters().Empty()) return TPrinter::GetCanRenderCopies();
  return OpenCapabilities().MaxCopies > 1;
}

std::string TCupsPrinter::GetDriverManufacturer() {
  // This is called to open the printer so that openName_ is set. Its "Printer handle not defined"
  // error is outside the try below and so propagates.
  OpenCapabilities();
  try {
    return DriverManufacturer(Connection(), openName_);
  } catch (const Exception&) {
    return "";
  }
}

}  // namespace kestrane
