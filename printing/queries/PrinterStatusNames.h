#pragma once
// The names of a printer's status bits as replies and the printers watcher show them.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrane {

// The names of the bits set in `status`, always in alphabetical order (BUSY ... WARMING_UP). Keeps no
// state: safe on any thread.
std::vector<std::string> PrinterStatusNames(std::uint32_t status);

}  // namespace kestrane
