#pragma once
// The printer object on the CUPS spooler. Each object owns its own spooler connection, so create one
// per operation or thread. Selecting a printer reads what it offers and the settings a document starts
// from (the printer's defaults with the user's saved options); every setting changes only that
// in-memory copy. Raw documents stream their bytes into a job created at the start; drawn documents
// are drawn on a PDF device context and sent when they end. Either way the job id is known from the
// start and a document the spooler refuses or cannot take whole is an error, never a success.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/cups/CupsDeviceContext.h"
#include "platform/cups/DeviceMode.h"
#include "platform/cups/PrinterCapabilities.h"
#include "printing/printer/Printer.h"

namespace kestrane {

class TCupsConnection;
class TCupsRawDocument;
class TPrinterCapabilitiesCache;
class TPrinterDevice;
struct TSpoolerPrinter;

// The printer state for a status value: only a value with one meaning maps to a state, any other
// combination is undefined.
TPrinterState PrinterStateOfStatus(std::uint32_t status, int queuedJobs);

class TCupsPrinter : public TPrinter {
 public:
  // What a printer offers is kept in `capabilities` between objects when one is given, else read afresh
  // whenever a printer is selected. Drawn documents are spooled to an unnamed file in `tempFolder`;
  // empty means the private temp folder.
  explicit TCupsPrinter(std::shared_ptr<TPrinterCapabilitiesCache> capabilities = nullptr,
                        std::filesystem::path tempFolder = {});
  ~TCupsPrinter() override;

  // The default destination's name; empty when there is none (common on CUPS).
  std::string GetDefaultPrinterName();

  // Creates the device context of the selected printer when none is in place.
  void SetDC();
  // FreeDC unless in raw mode.
  void ClearDC();
  void FreeDC();
  // The device context while one is in place, else nullptr.
  TCupsDeviceContext* DeviceContext() const { return dc_.get(); }
  // Reads the settings of the printer at `index` afresh: its defaults with the user's options.
  bool UpdateDevMode(int index);
  // The settings of the selected printer; false when there is none.
  bool GetCurrentDevMode(DeviceMode& mode);
  // Width and length in tenths of a millimetre; `paperId` is the printer's custom paper id.
  bool SetCustomPaperSize(int paperId, int width, int length);

  TPrinterState GetPrinterState() override;
  std::string GetPort() override;
  bool GetShared() override;
  TDuplexOption DoGetDuplex() override;
  void DoSetDuplex(TDuplexOption option) override;
  TPrinterType GetPrinterType() override;
  bool GetCanPrint() override;
  bool GetCanRenderCopies() override;
  int GetXDPI() override;
  int GetYDPI() override;
  std::string GetDriverManufacturer() override;
  bool GetIsFax() override;
  bool GetIsConnected() override;
  bool GetIsBidi() override;
  bool GetIsRaw() override;
  std::uint32_t GetRawPrinterStatus() override;
  bool Write(const void* buffer, std::int32_t count, std::int32_t& written) override;
  bool GetCollate() override;
  void SetCollate(bool collate) override;
  std::vector<std::string> GetDocumentFormats() override;
  std::int32_t SubmitFile(const std::string& path, const std::string& format) override;
  std::int32_t SubmitProduced(const std::string& format,
                              const std::function<void(const TByteSink& sink)>& produce) override;
  bool GetPdfDocumentMode(DeviceMode& mode) override;
  void CheckTakesDocuments() override;

 protected:
  // Documents and settings.
  int DoSetPrinter(const std::string& name) override;
  void PrinterSelected() override;
  void RawModeChanging() override;
  void DoBeginDoc() override;
  bool HasOwnNewPage() const override { return true; }
  void DoNewPage() override;
  void DoBeginPage() override;
  void DoEndPage() override;
  std::int32_t DoEndDoc(bool aborted) override;
  void DoAbort() override;
  int DoGetCopies() override;
  void DoSetCopies(int copies) override;
  int DoGetOrientation() override;
  void DoSetOrientation(int code) override;
  std::string DoGetPaperName() override;
  void DoSetPaperName(const std::string& name) override;
  std::string DoGetBinName() override;
  void DoSetBinName(const std::string& name) override;
  std::string DoGetMediaTypeName() override;
  void DoSetMediaTypeName(const std::string& name) override;
  void DoDestroy() override;

  // Enumeration and properties.
  void DoEnumPrinters(TStringList& list) override;
  void DoResetPrintersList() override;
  void DoEnumPapers(TStringList& list) override;
  void DoEnumBins(TStringList& list) override;
  void DoEnumMediaTypes(TStringList& list) override;
  std::string DoGetDefaultPaperName() override;
  std::string DoGetDefaultBinName() override;
  TDuplexOption DoGetDefaultDuplex() override;
  int DoGetPaperRect(const std::string& name, TPaperRect& rect) override;

 private:
  // A DMDUP_* code read on the page as it is turned: the long edge of a portrait page is the short
  // edge of a landscape one.
  static TDuplexOption DuplexOptionOf(int duplexCode, bool portrait);
  TCupsConnection& Connection();
  // The list entry of the selected printer, nullptr with an empty list.
  TPrinterDevice* SelectedDevice();
  DeviceMode* CurrentDevMode();
  // The capabilities of the open printer, opening the selected one first; "Printer handle not defined"
  // when none can be opened.
  const TPrinterCapabilities& OpenCapabilities();
  // The spooler's description of the selected printer; EPrinter with `message` when it cannot be read.
  TSpoolerPrinter Describe(const char* message);
  // After a setting changed: drop the device context, or apply the change to the open document.
  void SettingChanged(DeviceMode& mode);
  // The settings as a job carries them, with the duplex code turned into the spooler's sides.
  DeviceMode JobMode(const DeviceMode& mode) const;
  // The settings a whole file or produced document is sent with, once the printer may take one.
  DeviceMode SubmissionMode();
  void CloseHandle();
  void DetachCanvas();
  void CancelQuietly();

  std::shared_ptr<TPrinterCapabilitiesCache> capabilitiesCache_;
  std::filesystem::path tempFolder_;
  std::unique_ptr<TCupsConnection> connection_;
  // The printer list this object filled, whose entries carry our TPrinterDevice records.
  TStringList* listed_ = nullptr;
  // The open printer ("handle"): its name and what it offers.
  std::string openName_;
  std::optional<TPrinterCapabilities> capabilities_;
  bool rawOnly_ = false;
  std::unique_ptr<TCupsDeviceContext> dc_;
  std::unique_ptr<TCupsRawDocument> raw_;
  std::int32_t jobId_ = 0;
};

}  // namespace kestrane
