// Documents and settings of the CUPS printer: selecting a printer, its in-memory settings, the device
// context, and raw and drawn documents with their job ids.
#include "printing/printer/CupsPrinter.h"

#include <fmt/format.h>

#include "core/DataFolders.h"
#include "platform/cups/CapabilitiesCache.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/system/DebugLog.h"
#include "platform/cups/MediaNames.h"
#include "platform/cups/PrinterStatusBits.h"
#include "platform/cups/SpoolerError.h"
#include "platform/cups/SpoolerPrinters.h"
#include "platform/cups/UserDeviceMode.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterCanvas.h"
#include "printing/printer/PrinterDevice.h"

namespace kestrane {

namespace {

// A queue without a driver has no resolution of its own; raw data is measured in points.
constexpr int RawOnlyDpi = 72;

// A linear search; null when no item has this id, which makes the setters fall back to the base
// class.
const TCapabilityItem* ItemById(const std::vector<TCapabilityItem>& items, std::int64_t id) {
  for (const TCapabilityItem& item : items)
    if (item.Id == id) return &item;
  return nullptr;
}

}  // namespace

TCupsPrinter::TCupsPrinter(std::shared_ptr<TPrinterCapabilitiesCache> capabilities, std::filesystem::path tempFolder)
    : capabilitiesCache_(std::move(capabilities)), tempFolder_(std::move(tempFolder)) {}

TCupsPrinter::~TCupsPrinter() { Destroy(); }

// The connection is made on first use and then kept for every later call.
TCupsConnection& TCupsPrinter::Connection() {
  if (!connection_) connection_ = std::make_unique<TCupsConnection>();
  return *connection_;
}

// A running job is aborted first, and a failure there is only logged so that destruction goes on.
// The device context, the raw document, the printer list and the open handle are then dropped
// before the base class is torn down.
void TCupsPrinter::DoDestroy() {
  try {
    if (GetPrinting()) Abort();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("Abort while freeing the printer failed: {}", error.what()));
  }
  FreeDC();
  raw_.reset();
  DoResetPrintersList();
  CloseHandle();
  TPrinter::DoDestroy();
}

// Selection -----------------------------------------------------------------------------------------

TPrinterDevice* TCupsPrinter::SelectedDevice() {
  // Null for an empty list, an index out of range, or an entry whose object is not a
  // TPrinterDevice.
  TStringList& printers = GetPrinters();
  if (printers.Empty()) return nullptr;
  const int index = GetPrinterIndex();
  if (index < 0 || index >= printers.Count()) return nullptr;
  return dynamic_cast<TPrinterDevice*>(printers.Entry(index).Object.get());
}

DeviceMode* TCupsPrinter::CurrentDevMode() {
  TPrinterDevice* device = SelectedDevice();
  // Also null when the selected device has no settings, as after UpdateDevMode failed to build
  // them.
  return device && device->DevMode ? &*device->DevMode : nullptr;
}

bool TCupsPrinter::GetCurrentDevMode(DeviceMode& mode) {
  const DeviceMode* current = CurrentDevMode();
  if (!current) return false;
  mode = *current;
  return true;
}

// With `capabilities_` reset, DoBeginDoc throws "Printer handle not defined" until another printer
// is set.
void TCupsPrinter::CloseHandle() {
  openName_.clear();
  capabilities_.reset();
  rawOnly_ = false;
}

int TCupsPrinter::DoSetPrinter(const std::string& name) {
  TStringList& printers = GetPrinters();
  const int position = printers.IndexOf(name);
  // A name not in the list returns -1 without touching the current printer.
  if (position < 0) return -1;
  // Another printer would take the open document's device context and job with it.
  if (GetPrinting()) throw EPrinter("Printer is printing");
  ClearDC();
  CloseHandle();
  // While the printer is being destroyed, the name's position is returned without reading any
  // capabilities.
  if (Destroying()) return position;
  const std::string queue = printers[position];
  try {
    // The list was read from the spooler moments ago; what it says of the printer's driver decides.
    TSpoolerPrinter listed;
    // An entry that is not a TPrinterDevice leaves MakeAndModel empty.
    if (const auto* device = dynamic_cast<const TPrinterDevice*>(printers.Entry(position).Object.get()))
      listed.MakeAndModel = device->Driver;
    const bool rawOnly = IsRawOnlyPrinter(listed);
    TPrinterCapabilities capabilities = capabilitiesCache_ ? capabilitiesCache_->Read(Connection(), queue, !rawOnly)
                                                           : ReadPrinterCapabilities(Connection(), queue, !rawOnly);
    // The members are set only after both reads succeed, so a failure leaves the handle closed.
    rawOnly_ = rawOnly;
    capabilities_ = std::move(capabilities);
  } catch (const Exception& error) {
    CloseHandle();
    throw EPrinter(fmt::format("OpenPrinter exception : {}", error.what()));
  }
  openName_ = queue;
  // -1 when the settings could not be built, even though `openName_` is already set.
  return UpdateDevMode(position) ? position : -1;
}

bool TCupsPrinter::UpdateDevMode(int index) {
  if (!capabilities_) return false;
  TStringList& printers = GetPrinters();
  if (index < 0 || index >= printers.Count()) return false;
  auto* device = dynamic_cast<TPrinterDevice*>(printers.Entry(index).Object.get());
  if (!device) return false;
  const TPrinterCapabilities& caps = *capabilities_;
  DeviceMode mode;
  try {
    // A failure here clears the device's settings, so CurrentDevMode returns null for this
    // printer.
    mode = UserDeviceMode(caps);
  } catch (const Exception& error) {
    DebugLog(fmt::format("Unable to read the settings of \"{}\": {}", device->Name, error.what()));
    device->DevMode.reset();
    return false;
  }
  // Raw data on such a queue is measured in points, whatever resolution the capabilities state.
  if (rawOnly_) mode.XDpi = mode.YDpi = RawOnlyDpi;
  device->DevMode = mode;
  // The printer's own defaults, as the spooler states them, without the user's options.
  const DeviceMode defaults = DefaultDeviceMode(caps);
  device->Device = device->Name;
  device->DefaultPaperName = defaults.FormName;
  device->DefaultPaper = static_cast<std::int16_t>(defaults.PaperId);
  device->DefaultBin = static_cast<std::int16_t>(defaults.BinId);
  device->DefaultDuplex = static_cast<std::int16_t>(defaults.Duplex);
  return true;
}

// Nothing is done in raw mode, during destruction, or with no printer selected.
void TCupsPrinter::PrinterSelected() {
  if (Destroying() || GetRawMode() || GetPrinterIndex() < 0) return;
  // A printer that could not be opened has no settings to draw with; drawing on it reports that.
  if (CurrentDevMode()) SetDC();
}

void TCupsPrinter::RawModeChanging() {
  // Only a device context that exists while raw mode is off is freed.
  if (!GetRawMode() && dc_) FreeDC();
}

// Device context ------------------------------------------------------------------------------------

DeviceMode TCupsPrinter::JobMode(const DeviceMode& mode) const {
  DeviceMode job = mode;
  // A printer without a duplex unit would refuse a two-sided job.
  const bool duplex = capabilities_ && capabilities_->Duplex;
  // Without a duplex unit the job is one-sided even when the settings ask for DMDUP_VERTICAL.
  job.Sides = duplex ? SidesOfDuplex(mode.Duplex, mode.Orientation) : "one-sided";
  return job;
}

void TCupsPrinter::SetDC() {
  // An existing device context is kept, so a new one is made only after ClearDC or FreeDC.
  if (dc_ || GetPrinters().Empty()) return;
  // With `dc_` null here, this at most detaches the canvas.
  ClearDC();
  TPrinterDevice* device = SelectedDevice();
  const std::string driver = device ? device->Driver : "";
  const std::string name = device ? device->Name : GetPrinterName();
  const std::string port = device ? device->Port : "";
  const DeviceMode* mode = CurrentDevMode();
  if (!mode)
    throw EPrinter(fmt::format("Invalid printer (Error:{}, DC={} Driver=\"{}\" Device=\"{}\" Port=\"{}\")",
                               "the printer's settings could not be read", 0, driver, name, port));
  try {
    // The private temp folder is used when the printer was given none.
    const std::filesystem::path folder = tempFolder_.empty() ? GetPrivateTempFolder() : tempFolder_;
    dc_ = std::make_unique<TCupsDeviceContext>(Connection(), name, JobMode(*mode), folder);
  } catch (const Exception& error) {
    throw EPrinter(fmt::format("CreateDC Exception:\"{}\" (Error:\"{}\", DC={} Driver=\"{}\" Device=\"{}\" Port=\"{}\")",
                               error.what(), error.what(), 0, driver, name, port));
  }
}

void TCupsPrinter::DetachCanvas() {
  // CanvasIfCreated is used, so no canvas is created just to be detached.
  if (TPrinterCanvas* canvas = CanvasIfCreated()) canvas->SetHandle(nullptr);
}

void TCupsPrinter::FreeDC() {
  DetachCanvas();
  // A device context freed inside a document cancels that document's job.
  dc_.reset();
}

void TCupsPrinter::ClearDC() {
  // In raw mode the device context is kept.
  if (!GetRawMode()) FreeDC();
}

void TCupsPrinter::SettingChanged(DeviceMode& mode) {
  // Outside a document the device context is dropped, so the next SetDC builds one with the new
  // settings.
  if (!GetPrinting()) {
    ClearDC();
    return;
  }
  // Paper and orientation apply from the next page; what the job already carries (copies, sides,
  // tray, media type) applies from the next document.
  if (dc_) dc_->ResetDC(JobMode(mode));
}

// Documents -----------------------------------------------------------------------------------------

void TCupsPrinter::CancelQuietly() {
  // A failed cancel is only logged, and the raw document is released either way.
  try {
    if (raw_) raw_->Abort();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("Unable to cancel job {}: {}", jobId_, error.what()));
  }
  raw_.reset();
}

void TCupsPrinter::DoBeginDoc() {
  if (!capabilities_) throw EPrinter("Printer handle not defined");
  // Reset first, so a document that fails to start leaves no stale job id.
  jobId_ = 0;
  if (GetRawMode()) {
    raw_ = std::make_unique<TCupsRawDocument>(Connection(), openName_);
    try {
      jobId_ = raw_->Start(Title, GetRawDataType());
    } catch (const Exception& error) {
      // Released, so DoEndDoc and Write find no raw document.
      raw_.reset();
      throw EPrinter(error.what());
    }
    JobStarted(jobId_);
    return;
  }
  // A raw-only queue is refused before any device context is made.
  CheckTakesDocuments();
  SetDC();
  try {
    jobId_ = dc_->StartDoc(Title);
  } catch (const Exception& error) {
    throw EPrinter(error.what());
  }
  // The first page is opened here, and the canvas draws onto the device context's cairo context
  // from then on.
  dc_->StartPage();
  GetCanvas().SetHandle(dc_->Cairo());
  GetCanvas().Refresh();
  JobStarted(jobId_);
}

void TCupsPrinter::DoNewPage() {
  if (GetRawMode() || !dc_) return;
  // The current page ends before the next starts, and the canvas is refreshed for the new page.
  dc_->EndPage();
  dc_->StartPage();
  GetCanvas().Refresh();
}

void TCupsPrinter::DoBeginPage() {
  if (GetRawMode() || !dc_) return;
  dc_->StartPage();
  GetCanvas().Refresh();
}

void TCupsPrinter::DoEndPage() {
  if (!GetRawMode() && dc_) dc_->EndPage();
}

std::int32_t TCupsPrinter::DoEndDoc(bool aborted) {
  if (GetRawMode()) {
    // With no raw document, or when aborting, nothing is closed and the job id is returned as it
    // stands.
    if (!raw_ || aborted) {
      raw_.reset();
      return jobId_;
    }
    try {
      raw_->Close();
    } catch (const Exception& error) {
      // Whatever part of the data got through must not print as if it were the whole document.
      CancelQuietly();
      throw EPrinter(error.what());
    }
    raw_.reset();
    return jobId_;
  }
  if (dc_ && !aborted) {
    // The canvas is detached before EndDoc, so it holds no context even when EndDoc throws.
    DetachCanvas();
    // The device context cancels the job itself when the document cannot be sent whole.
    try {
      dc_->EndDoc();
    } catch (const Exception& error) {
      throw EPrinter(error.what());
    }
  }
  DetachCanvas();
  return jobId_;
}

void TCupsPrinter::DoAbort() {
  // A raw job is cancelled and released; a drawn job is aborted through the device context.
  if (GetRawMode()) {
    CancelQuietly();
    return;
  }
  DetachCanvas();
  if (!dc_) return;
  try {
    // A failed abort is only logged, so the abort itself does not throw.
    dc_->AbortDoc();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("Unable to cancel job {}: {}", jobId_, error.what()));
  }
}

bool TCupsPrinter::Write(const void* buffer, std::int32_t count, std::int32_t& written) {
  CheckRawMode(true);
  written = 0;
  // `written` stays 0 and false is returned when no raw document is open or `count` is negative.
  if (!raw_ || count < 0) return false;
  try {
    raw_->Write(buffer, static_cast<std::size_t>(count));
  } catch (const Exception& error) {
    // A failed write cancels the whole job, so a partial document does not print.
    CancelQuietly();
    throw EPrinter(error.what());
  }
  written = count;
  return true;
}

std::vector<std::string> TCupsPrinter::GetDocumentFormats() {
  std::vector<std::string> formats;
  // A label printer takes raw data only, whatever its queue lists.
  if (rawOnly_) return formats;
  // Both formats are left out: either would send the file to the device as it is.
  for (const std::string& format : OpenCapabilities().DocumentFormats)
    // Either would send the file to the device as it is.
    if (format != "application/octet-stream" && format != "application/vnd.cups-raw") formats.push_back(format);
  return formats;
}

void TCupsPrinter::CheckTakesDocuments() {
  OpenCapabilities();
  // A label printer must never receive drawn pages or converted files: it would print a PDF's bytes
  // as labels.
  if (rawOnly_) throw EPrinter(fmt::format("Printer \"{}\" accepts raw data only", openName_));
}

DeviceMode TCupsPrinter::SubmissionMode() {
  // Refused while a document is open, on a raw-only queue, or when the settings cannot be read.
  if (GetPrinting()) throw EPrinter("Printer is printing");
  CheckTakesDocuments();
  const DeviceMode* mode = CurrentDevMode();
  if (!mode) throw EPrinter(fmt::format("The settings of printer {} could not be read", openName_));
  return JobMode(*mode);
}

std::int32_t TCupsPrinter::SubmitFile(const std::string& path, const std::string& format) {
  const DeviceMode mode = SubmissionMode();
  try {
    // The callback passes the spooler's job id to JobStarted.
    return kestrane::SubmitFile(Connection(), openName_, Title, path, format, mode,
                                [this](int jobId) { JobStarted(jobId); });
  } catch (const Exception& error) {
    throw EPrinter(error.what());
  }
}

std::int32_t TCupsPrinter::SubmitProduced(const std::string& format,
                                          const std::function<void(const TByteSink& sink)>& produce) {
  const DeviceMode mode = SubmissionMode();
  try {
    return kestrane::SubmitProduced(Connection(), openName_, Title, format, mode, produce,
                                    [this](int jobId) { JobStarted(jobId); });
  } catch (const ESpooler& error) {
    // The producer's own failures go on as they are: the caller may print its document another way.
    throw EPrinter(error.what());
  }
}

bool TCupsPrinter::GetPdfDocumentMode(DeviceMode& mode) {
  const DeviceMode* current = CurrentDevMode();
  if (GetRawMode() || rawOnly_ || !current) return false;
  // What the device context of a drawn document is given.
  mode = JobMode(*current);
  return true;
}

// Settings ------------------------------------------------------------------------------------------

bool TCupsPrinter::GetCollate() {
  const DeviceMode* mode = CurrentDevMode();
  return mode && mode->Collate;
}

void TCupsPrinter::SetCollate(bool collate) {
  DeviceMode* mode = CurrentDevMode();
  if (!mode) return;
  mode->Collate = collate;
  // DM_COLLATE in Fields marks collation as a setting that was made.
  mode->Fields |= DM_COLLATE;
  SettingChanged(*mode);
}

int TCupsPrinter::DoGetCopies() {
  const DeviceMode* mode = CurrentDevMode();
  // Copies of 0, and a printer without settings, both read as 1.
  return mode && mode->Copies != 0 ? mode->Copies : 1;
}

void TCupsPrinter::DoSetCopies(int copies) {
  DeviceMode* mode = CurrentDevMode();
  // Zero or negative copies are ignored.
  if (copies <= 0 || !mode) return;
  mode->Copies = copies;
  SettingChanged(*mode);
}

int TCupsPrinter::DoGetOrientation() {
  const DeviceMode* mode = CurrentDevMode();
  if (!mode) return 0;
  // Both landscape orientations report 1, and every other orientation 0.
  return mode->Orientation == ocLandscape || mode->Orientation == ocReverseLandscape ? 1 : 0;
}

void TCupsPrinter::DoSetOrientation(int code) {
  DeviceMode* mode = CurrentDevMode();
  if (!mode) return;
  // Codes 1 and 3 are landscape, every other code portrait. The page itself turns: the spooler
  // turns a landscape page onto the paper, so no orientation is sent with the job.
  mode->Orientation = code == 1 || code == 3 ? ocLandscape : ocPortrait;
  SettingChanged(*mode);
}

std::string TCupsPrinter::DoGetPaperName() {
  const DeviceMode* mode = CurrentDevMode();
  // A PaperId of -1 means no paper is set and reads as an empty name.
  if (!mode || mode->PaperId == -1) return "";
  return GetPaperSize().GetSupportedPapers().NameOf(mode->PaperId, mode->FormName);
}

void TCupsPrinter::DoSetPaperName(const std::string& name) {
  DeviceMode* mode = CurrentDevMode();
  // A name the capabilities do not know is ignored.
  if (!mode || !capabilities_) return;
  const TPaperInfo* paper = capabilities_->PaperByName(name);
  if (!paper) return;
  ApplyPaper(*mode, *paper);
  // Only the paper whose id is CustomPaperId marks the size as custom.
  mode->CustomSize = paper->Id == CustomPaperId;
  mode->Fields |= DM_PAPERSIZE;
  SettingChanged(*mode);
}

bool TCupsPrinter::SetCustomPaperSize(int paperId, int width, int length) {
  DeviceMode* mode = CurrentDevMode();
  if (!mode) return false;
  const TPaperInfo* custom = capabilities_ ? capabilities_->PaperById(CustomPaperId) : nullptr;
  // Margins come from the printer's custom paper, else from its first paper; with neither, the old
  // margins stay.
  const TPaperInfo* margins = custom                                        ? custom
                              : capabilities_ && !capabilities_->Papers.empty() ? &capabilities_->Papers.front()
                                                                                : nullptr;
  mode->PaperKeyword = "custom";
  mode->FormName = custom ? custom->Name : "Custom Size";
  mode->PaperId = paperId;
  // For example, 2100 tenths become 21000 hundredths, which is 210 mm.
  mode->Width = width * 10;  // tenths to hundredths of a millimetre
  mode->Length = length * 10;
  mode->CustomSize = true;
  if (margins) mode->Left = margins->Left, mode->Top = margins->Top, mode->Right = margins->Right,
               mode->Bottom = margins->Bottom;
  mode->Fields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  SettingChanged(*mode);
  return true;
}

std::string TCupsPrinter::DoGetBinName() {
  const DeviceMode* mode = CurrentDevMode();
  if (!mode) return "";
  return GetBins().NameOfId(mode->BinId);
}

void TCupsPrinter::DoSetBinName(const std::string& name) {
  TStringList& bins = GetBins();
  DeviceMode* mode = CurrentDevMode();
  if (!mode) throw EPrinter("DoSetBinName error : unable to get current DevMode");
  const int index = bins.IndexOf(name);
  // The name leads to its list entry's id and then to the capability item with that id; without a
  // match, the base class handles the name.
  const TCapabilityItem* bin =
      index >= 0 && capabilities_ ? ItemById(capabilities_->Bins, bins.Entry(index).Id) : nullptr;
  if (!bin) {
    TPrinter::DoSetBinName(name);
    return;
  }
  mode->BinKeyword = bin->Keyword;
  mode->BinId = bin->Id;
  SettingChanged(*mode);
}

std::string TCupsPrinter::DoGetMediaTypeName() {
  const DeviceMode* mode = CurrentDevMode();
  if (!mode) return "";
  return GetMediaTypes().NameOfId(mode->MediaTypeId);
}

void TCupsPrinter::DoSetMediaTypeName(const std::string& name) {
  // The media type travels with the job; changing it cannot reach the open document.
  if (GetPrinting()) throw EPrinter("Printer is printing");
  TStringList& types = GetMediaTypes();
  DeviceMode* mode = CurrentDevMode();
  if (!mode) throw EPrinter("DoSetMediaTypeName error : unable to get current DevMode");
  const int index = types.IndexOf(name);
  const TCapabilityItem* type =
      index >= 0 && capabilities_ ? ItemById(capabilities_->MediaTypes, types.Entry(index).Id) : nullptr;
  if (!type) {
    TPrinter::DoSetMediaTypeName(name);
    return;
  }
  mode->MediaTypeKeyword = type->Keyword;
  mode->MediaTypeId = type->Id;
  SettingChanged(*mode);
}

TDuplexOption TCupsPrinter::DuplexOptionOf(int duplexCode, bool portrait) {
  switch (duplexCode) {
    case DMDUP_VERTICAL:
      // Vertical duplex binds on the long edge in portrait and on the short edge in landscape;
      // DMDUP_HORIZONTAL is the reverse, so in landscape it reads as long edge.
      return portrait ? doDuplexLongEdge : doDuplexShortEdge;
    case DMDUP_HORIZONTAL:
      return portrait ? doDuplexShortEdge : doDuplexLongEdge;
    default:
      return doSimplex;
  }
}

TDuplexOption TCupsPrinter::DoGetDuplex() {
  const DeviceMode* mode = CurrentDevMode();
  return mode ? DuplexOptionOf(mode->Duplex, DoGetOrientation() == 0) : doSimplex;
}

void TCupsPrinter::DoSetDuplex(TDuplexOption option) {
  // doDefault is replaced by the default duplex before any mapping.
  if (option == doDefault) option = GetDefaultDuplex();
  DeviceMode* mode = CurrentDevMode();
  if (!mode) return;
  const bool portrait = DoGetOrientation() == 0;
  // This is the inverse of DuplexOptionOf, so an option that is set reads back the same while the
  // orientation is unchanged.
  switch (option) {
    case doDuplexLongEdge:
      mode->Duplex = portrait ? DMDUP_VERTICAL : DMDUP_HORIZONTAL;
      break;
    case doDuplexShortEdge:
      mode->Duplex = portrait ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
      break;
    default:
      // Every other option, doSimplex included, prints one-sided.
      mode->Duplex = DMDUP_SIMPLEX;
      break;
  }
  SettingChanged(*mode);
}

}  // namespace kestrane
