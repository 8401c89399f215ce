/*
 * Translates cupsd's printer-state and printer-state-reasons into the status bit set, and a
 * spooler printer's type, flags, model and device URI into the attribute bit set. Reasons are
 * compared against a fixed keyword table after their severity suffix is cut off.
 */
#include "platform/cups/PrinterStatusBits.h"

#include <cups/cups.h>

#include <array>
#include <utility>

#include "core/TextUtils.h"

namespace kestrane {

namespace {

std::string_view WithoutSeverity(std::string_view reason) {
  // At most one suffix is cut, and only when something precedes it: "toner-low-report" gives
  // "toner-low", while "-error" alone stays as it is.
  for (std::string_view suffix : {"-error", "-warning", "-report"})
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) return reason.substr(0, reason.size() - suffix.size());
  return reason;
}

using namespace printer_status;

// Several reasons can share a bit: "media-empty" and "media-needed" both set PAPER_OUT.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 14> kReasonBits = {{
    {"media-jam", PAPER_JAM},
    {"media-empty", PAPER_OUT},
    {"media-needed", PAPER_OUT},
    {"offline", OFFLINE},
    {"connecting-to-device", NOT_AVAILABLE},
    {"timed-out", NOT_AVAILABLE},
    {"toner-empty", NO_TONER},
    {"marker-supply-empty", NO_TONER},
    {"toner-low", TONER_LOW},
    {"marker-supply-low", TONER_LOW},
    {"door-open", DOOR_OPEN},
    {"cover-open", DOOR_OPEN},
    {"output-area-full", OUTPUT_BIN_FULL},
    {"spool-area-full", OUT_OF_MEMORY},
}};

}  // namespace

std::uint32_t PrinterStatusBits(int state, const std::vector<std::string>& reasons) {
  std::uint32_t bits = 0;
  // Idle (3) and any other state set no state bit.
  if (state == kPrinterStateStopped) bits |= PAUSED;
  if (state == kPrinterStateProcessing) bits |= PRINTING;
  for (const auto& reason : reasons) {
    // The severity is checked on the full reason, so "media-jam-error" sets both ERROR and
    // PAPER_JAM; a reason missing from the table still sets ERROR when it ends in "-error".
    if (reason.size() > 6 && std::string_view(reason).ends_with("-error")) bits |= ERROR;
    const auto meaning = WithoutSeverity(reason);
    if (meaning == "power-saving" || meaning == "sleep") bits |= POWER_SAVE;
    for (const auto& [keyword, bit] : kReasonBits)
      if (meaning == keyword) bits |= bit;
  }
  return bits;
}

bool IsRawOnlyPrinter(const TSpoolerPrinter& printer) {
  const auto model = LowerAscii(printer.MakeAndModel);
  // Compared in lower case, so "Local Raw Printer" in any capitalisation counts, as does an empty
  // model.
  return model.empty() || model == "local raw printer";
}

bool HasBidirectionalDevice(std::string_view deviceUri) {
  const auto colon = deviceUri.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = LowerAscii(deviceUri.substr(0, colon));
  return scheme == "ipp" || scheme == "ipps" || scheme == "dnssd" || scheme == "usb";
}

std::uint32_t PrinterAttributeBits(const TSpoolerPrinter& printer) {
  using namespace printer_attribute;
  std::uint32_t bits = 0;
  const bool network = printer.Remote || (printer.Type & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED)) != 0;
  // Exactly one of NETWORK and LOCAL is set.
  bits |= network ? NETWORK : LOCAL;
  if (printer.Shared) bits |= SHARED;
  if (printer.IsDefault) bits |= DEFAULT;
  if (printer.Fax) bits |= FAX;
  if (IsRawOnlyPrinter(printer)) bits |= RAW_ONLY;
  if (!printer.Accepting) bits |= WORK_OFFLINE;
  if (HasBidirectionalDevice(printer.DeviceUri)) bits |= ENABLE_BIDI;
  return bits;
}

}  // namespace kestrane
