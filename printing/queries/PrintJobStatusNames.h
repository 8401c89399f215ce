#pragma once
// The job status bits and change-reason flags that pages have always received, and their names.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cups/CupsNotifications.h"

namespace kestrane {

inline constexpr std::uint32_t JOB_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t JOB_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t JOB_STATUS_DELETING = 0x4;
inline constexpr std::uint32_t JOB_STATUS_SPOOLING = 0x8;
inline constexpr std::uint32_t JOB_STATUS_PRINTING = 0x10;
inline constexpr std::uint32_t JOB_STATUS_OFFLINE = 0x20;
inline constexpr std::uint32_t JOB_STATUS_PAPEROUT = 0x40;
inline constexpr std::uint32_t JOB_STATUS_PRINTED = 0x80;
inline constexpr std::uint32_t JOB_STATUS_DELETED = 0x100;
inline constexpr std::uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x200;
inline constexpr std::uint32_t JOB_STATUS_USER_INTERVENTION = 0x400;
inline constexpr std::uint32_t JOB_STATUS_RESTART = 0x800;
inline constexpr std::uint32_t JOB_STATUS_COMPLETE = 0x1000;
inline constexpr std::uint32_t JOB_STATUS_RETAINED = 0x2000;

// The change flags not already named by the notification layer.
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_FORM = 0x00010000;
inline constexpr std::uint32_t PRINTER_CHANGE_SET_FORM = 0x00020000;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_FORM = 0x00040000;
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_PORT = 0x00100000;
inline constexpr std::uint32_t PRINTER_CHANGE_CONFIGURE_PORT = 0x00200000;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_PORT = 0x00400000;
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_PRINT_PROCESSOR = 0x01000000;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_PRINT_PROCESSOR = 0x04000000;
inline constexpr std::uint32_t PRINTER_CHANGE_SERVER = 0x08000000;
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_PRINTER_DRIVER = 0x10000000;
inline constexpr std::uint32_t PRINTER_CHANGE_SET_PRINTER_DRIVER = 0x20000000;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_PRINTER_DRIVER = 0x40000000;
inline constexpr std::uint32_t PRINTER_CHANGE_TIMEOUT = 0x80000000;
inline constexpr std::uint32_t PRINTER_CHANGE_FAILED_CONNECTION_PRINTER = 0x00000008;

// Names of the set bits joined with "," in table order; "" when none is set.
std::string JobStatusNames(std::uint32_t value);
std::string ChangeReasonNames(std::uint32_t flags);

// How many status workers to run: the requested count when positive, else the processors the process
// may use (the set bits among the low 32 of its affinity mask, or the machine's count when the mask is
// unknown), and never fewer than one.
unsigned ResolveWorkerCount(int requested, std::optional<std::uint64_t> affinityMask, unsigned processorCount);
// The same, with this process's affinity mask and the machine's processor count.
unsigned WatcherWorkerCount(int requested);

}  // namespace kestrane
