/*
 * Turns a printer status bit mask into the names of its set bits by walking a fixed table sorted
 * by name, so the output follows the table order and not the bit positions.
 */
#include "printing/queries/PrinterStatusNames.h"

#include <array>
#include <utility>

#include "platform/cups/PrinterStatusBits.h"

namespace kestrane {

namespace {

namespace ps = printer_status;

// Alphabetical by name; callers and pages rely on this order, not on the bit values.
constexpr std::array<std::pair<const char*, std::uint32_t>, 25> kStatusNames = {{
    {"BUSY", ps::BUSY},
    {"DOOR_OPEN", ps::DOOR_OPEN},
    {"ERROR", ps::ERROR},
    {"INITIALIZING", ps::INITIALIZING},
    {"IO_ACTIVE", ps::IO_ACTIVE},
    {"MANUAL_FEED", ps::MANUAL_FEED},
    {"NO_TONER", ps::NO_TONER},
    {"NOT_AVAILABLE", ps::NOT_AVAILABLE},
    {"OFFLINE", ps::OFFLINE},
    {"OUT_OF_MEMORY", ps::OUT_OF_MEMORY},
    {"OUTPUT_BIN_FULL", ps::OUTPUT_BIN_FULL},
    {"PAGE_PUNT", ps::PAGE_PUNT},
    {"PAPER_JAM", ps::PAPER_JAM},
    {"PAPER_OUT", ps::PAPER_OUT},
    {"PAPER_PROBLEM", ps::PAPER_PROBLEM},
    {"PAUSED", ps::PAUSED},
    {"PENDING_DELETION", ps::PENDING_DELETION},
    {"POWER_SAVE", ps::POWER_SAVE},
    {"PRINTING", ps::PRINTING},
    {"PROCESSING", ps::PROCESSING},
    {"SERVER_UNKNOWN", ps::SERVER_UNKNOWN},
    {"TONER_LOW", ps::TONER_LOW},
    {"USER_INTERVENTION", ps::USER_INTERVENTION},
    {"WAITING", ps::WAITING},
    {"WARMING_UP", ps::WARMING_UP},
}};

}  // namespace

std::vector<std::string> PrinterStatusNames(std::uint32_t status) {
  std::vector<std::string> names;
  // Each entry is tested on its own. A bit that is set in status but appears in no entry is
  // dropped, and a status of 0 gives an empty list.
  for (const auto& [name, bit] : kStatusNames)
    if ((status & bit) != 0) names.emplace_back(name);
  return names;
}

}  // namespace kestrane
