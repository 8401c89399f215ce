/*
 * Translates spooler facts into the codes the printer and job classes report. A printer's status
 * bits go through one priority-ordered table, so PrinterStatus and ExtendedPrinterStatus always
 * come from the same row, or both from idle. Document formats map to language codes after their
 * parameters are stripped. Job states map onto StatusMask bits and two texts.
 */
#include "platform/wmi/WmiPrinterFacts.h"

#include <cups/ipp.h>

#include <algorithm>
#include <array>

#include "core/TextUtils.h"
#include "platform/cups/PrinterStatusBits.h"

namespace kestrane {

namespace {

// One status bit with the PrinterStatus and ExtendedPrinterStatus codes it reports.
struct TStatusRow {
  std::uint32_t Bit;
  std::uint16_t Status;
  std::uint16_t Extended;
};

// The first row whose bit is set decides: a printer that cannot be reached is offline whatever else
// it reports, and a paused or failing printer is not "printing" even while a job sits in it.
constexpr std::array<TStatusRow, 7> kStatusRows = {{
    {printer_status::OFFLINE, 7, 7},
    {printer_status::NOT_AVAILABLE, 7, 11},
    {printer_status::PAUSED, 1, 8},
    {printer_status::ERROR, 1, 9},
    {printer_status::PRINTING, 4, 4},
    {printer_status::WARMING_UP, 5, 5},
    {printer_status::POWER_SAVE, 3, 15},
}};
// Reported by both functions when none of the table's bits is set.
constexpr std::uint16_t kIdle = 3;

// Scans in table order, so a printer with PAUSED and PRINTING both set gets the PAUSED row: status
// 1, extended 8.
const TStatusRow* StatusRow(std::uint32_t bits) {
  for (const auto& row : kStatusRows)
    if (bits & row.Bit) return &row;
  return nullptr;
}

struct TLanguage {
  std::string_view Format;
  std::uint16_t Code;
};

constexpr std::array<TLanguage, 7> kLanguages = {{
    {"application/vnd.hp-pcl", 3},
    {"application/postscript", 6},
    {"text/plain", 31},
    {"image/tiff", 41},
    {"application/oxps", 48},
    {"application/vnd.ms-xpsdocument", 48},
    {"application/vnd.hp-pclxl", 50},
}};

// JOB_STATUS bits of the familiar job notifications.
constexpr std::uint32_t kJobPaused = 0x1;
constexpr std::uint32_t kJobError = 0x2;
constexpr std::uint32_t kJobPrinting = 0x10;

}  // namespace

std::uint16_t WmiPrinterStatus(std::uint32_t statusBits) {
  const TStatusRow* row = StatusRow(statusBits);
  return row ? row->Status : kIdle;
}

std::uint16_t WmiExtendedPrinterStatus(std::uint32_t statusBits) {
  const TStatusRow* row = StatusRow(statusBits);
  return row ? row->Extended : kIdle;
}

std::vector<std::uint16_t> WmiLanguagesOf(const std::vector<std::string>& documentFormats) {
  std::vector<std::uint16_t> codes;
  for (const std::string& format : documentFormats) {
    // Keeps the part before ';', trimmed and lower-cased, so "Application/PostScript; x=y" gives
    // 6. Both XPS types give 48, which is added only once.
    const std::string type = LowerAscii(TrimSpaces(TextBefore(format, ";")));
    for (const auto& language : kLanguages)
      if (type == language.Format && std::find(codes.begin(), codes.end(), language.Code) == codes.end())
        codes.push_back(language.Code);
  }
  return codes;
}

std::uint32_t WmiJobStatusMask(int jobState) {
  // Other states, such as pending, give no bits.
  switch (jobState) {
    case IPP_JSTATE_HELD:
      return kJobPaused;
    case IPP_JSTATE_PROCESSING:
      return kJobPrinting;
    case IPP_JSTATE_STOPPED:
      return kJobError;
    default:
      return 0;
  }
}

std::string_view WmiJobStatusText(int jobState) {
  switch (jobState) {
    case IPP_JSTATE_HELD:
      return "Paused";
    case IPP_JSTATE_PROCESSING:
      return "Printing";
    case IPP_JSTATE_STOPPED:
      return "Error";
    default:
      return "";
  }
}

// Only a stopped job reports "Error". Every other state, held included, reports "OK".
std::string_view WmiJobHealthText(int jobState) { return jobState == IPP_JSTATE_STOPPED ? "Error" : "OK"; }

}  // namespace kestrane
