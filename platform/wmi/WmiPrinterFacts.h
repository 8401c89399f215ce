#pragma once
// Printer facts in the codes of the printer query classes, derived from the spooler's own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// PrinterStatus (3 idle, 4 printing, 7 offline, 1 other) and ExtendedPrinterStatus (also 8 paused,
// 9 error, 11 not available, 15 power save...) from the printer's status bits.
std::uint16_t WmiPrinterStatus(std::uint32_t statusBits);
std::uint16_t WmiExtendedPrinterStatus(std::uint32_t statusBits);

// LanguagesSupported codes of the document formats a queue accepts (PCL 3, PostScript 6, text 31,
// TIFF 41, XPS 48, PCL XL 50), each once, in the order the formats come; formats without a code are
// left out. Parameters such as ";charset=utf-8" do not change a format's code.
std::vector<std::uint16_t> WmiLanguagesOf(const std::vector<std::string>& documentFormats);

// The spooler's job-state as Win32_PrintJob tells it: StatusMask bits, JobStatus and Status texts.
std::uint32_t WmiJobStatusMask(int jobState);
std::string_view WmiJobStatusText(int jobState);
std::string_view WmiJobHealthText(int jobState);

}  // namespace kestrane
