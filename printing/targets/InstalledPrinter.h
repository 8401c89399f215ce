#pragma once
// A printer named by the page (or "default"), with the page's paper, tray, media type and duplex.

#include <cstdint>
#include <string>

#include "core/Json.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TInstalledPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "Invalid values" for a duplex code that is no TDuplexOption.
  explicit TInstalledPrinter(const Json& printer);

  // The printer the page asked for; Name() is the one Print actually used.
  const std::string& RequestedName() const { return requestedName_; }
  const std::string& TrayName() const { return trayName_; }
  const std::string& PaperName() const { return paperName_; }
  bool UseDefaultIfNotExist() const { return useDefaultIfNotExist_; }
  std::int32_t Duplex() const { return duplex_; }
  bool AutoDetectRawModeDataType() const { return autoDetectRawModeDataType_; }
  std::int32_t DriverModel() const { return driverModel_; }
  const std::string& MediaType() const { return mediaType_; }

  bool UsesPrinter() const override { return true; }
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  void SelectPrinter(TPrinter& printer);
  void SelectPaper(TJobFileInfo& description, TPrinter& printer);
  void SelectTray(TPrinter& printer);

  std::string requestedName_;
  std::string trayName_;
  std::string paperName_;
  bool useDefaultIfNotExist_ = false;
  std::int32_t duplex_ = 0;
  bool autoDetectRawModeDataType_ = false;
  std::int32_t driverModel_ = 0;
  std::string mediaType_;
};

}  // namespace kestrane
