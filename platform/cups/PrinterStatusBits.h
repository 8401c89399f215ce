#pragma once
// The printer status and attribute bits that pages and printer descriptions have always carried,
// derived from what cupsd reports. Every status report of the agent goes through this one mapping.

#include <cstdint>
#include <string_view>

#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {

namespace printer_status {
inline constexpr std::uint32_t PAUSED = 0x1;
inline constexpr std::uint32_t ERROR = 0x2;
inline constexpr std::uint32_t PENDING_DELETION = 0x4;
inline constexpr std::uint32_t PAPER_JAM = 0x8;
inline constexpr std::uint32_t PAPER_OUT = 0x10;
inline constexpr std::uint32_t MANUAL_FEED = 0x20;
inline constexpr std::uint32_t PAPER_PROBLEM = 0x40;
inline constexpr std::uint32_t OFFLINE = 0x80;
inline constexpr std::uint32_t IO_ACTIVE = 0x100;
inline constexpr std::uint32_t BUSY = 0x200;
inline constexpr std::uint32_t PRINTING = 0x400;
inline constexpr std::uint32_t OUTPUT_BIN_FULL = 0x800;
inline constexpr std::uint32_t NOT_AVAILABLE = 0x1000;
inline constexpr std::uint32_t WAITING = 0x2000;
inline constexpr std::uint32_t PROCESSING = 0x4000;
inline constexpr std::uint32_t INITIALIZING = 0x8000;
inline constexpr std::uint32_t WARMING_UP = 0x10000;
inline constexpr std::uint32_t TONER_LOW = 0x20000;
inline constexpr std::uint32_t NO_TONER = 0x40000;
inline constexpr std::uint32_t PAGE_PUNT = 0x80000;
inline constexpr std::uint32_t USER_INTERVENTION = 0x100000;
inline constexpr std::uint32_t OUT_OF_MEMORY = 0x200000;
inline constexpr std::uint32_t DOOR_OPEN = 0x400000;
inline constexpr std::uint32_t SERVER_UNKNOWN = 0x800000;
inline constexpr std::uint32_t POWER_SAVE = 0x1000000;
}  // namespace printer_status

namespace printer_attribute {
inline constexpr std::uint32_t QUEUED = 0x1;
inline constexpr std::uint32_t DIRECT = 0x2;
inline constexpr std::uint32_t DEFAULT = 0x4;
inline constexpr std::uint32_t SHARED = 0x8;
inline constexpr std::uint32_t NETWORK = 0x10;
inline constexpr std::uint32_t HIDDEN = 0x20;
inline constexpr std::uint32_t LOCAL = 0x40;
inline constexpr std::uint32_t ENABLE_DEVQ = 0x80;
inline constexpr std::uint32_t KEEPPRINTEDJOBS = 0x100;
inline constexpr std::uint32_t DO_COMPLETE_FIRST = 0x200;
inline constexpr std::uint32_t WORK_OFFLINE = 0x400;
inline constexpr std::uint32_t ENABLE_BIDI = 0x800;
inline constexpr std::uint32_t RAW_ONLY = 0x1000;
inline constexpr std::uint32_t PUBLISHED = 0x2000;
inline constexpr std::uint32_t FAX = 0x4000;
}  // namespace printer_attribute

// printer-state 3 idle, 4 processing, 5 stopped.
inline constexpr int kPrinterStateIdle = 3;
inline constexpr int kPrinterStateProcessing = 4;
inline constexpr int kPrinterStateStopped = 5;

// Status bits from printer-state and printer-state-reasons (a reason's -error, -warning or -report
// suffix is ignored for its meaning; any -error reason also sets ERROR).
std::uint32_t PrinterStatusBits(int state, const std::vector<std::string>& reasons);
inline std::uint32_t PrinterStatusBits(const TSpoolerPrinter& printer) {
  return PrinterStatusBits(printer.State, printer.StateReasons);
}

// A queue without a driver: raw data only, a label printer must never get drawn pages.
bool IsRawOnlyPrinter(const TSpoolerPrinter& printer);
// The device talks back to the spooler (ipp, ipps, dnssd, usb).
bool HasBidirectionalDevice(std::string_view deviceUri);

std::uint32_t PrinterAttributeBits(const TSpoolerPrinter& printer);

}  // namespace kestrane
