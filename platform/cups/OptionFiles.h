#pragma once
// Where libcups reads the saved options (lpoptions) from: the machine's file, then the user's own.

#include <filesystem>
#include <optional>

namespace kestrane {

// $CUPS_SERVERROOT/lpoptions, or /etc/cups/lpoptions.
std::filesystem::path MachineOptionFile();
// ~/.cups/lpoptions, with the home of $HOME or else of the user's account; nothing without a home.
std::optional<std::filesystem::path> UserOptionFile();

}  // namespace kestrane
