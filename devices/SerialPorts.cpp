#include "devices/SerialPorts.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kestrane {

namespace {

constexpr std::string_view kDevPrefix = "/dev/";

// prefix followed by one digit or more, and nothing else.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port of the kernel's serial core reports the type of its UART; type 0 is a legacy port slot with no
// chip behind it, which kernels keep for ttyS0-3 (and more) whatever the machine has. USB, ACM and RFCOMM
// links have no such attribute: their device entry is the device itself.
bool HasHardware(const std::filesystem::path& tty) {
  std::error_code ignored;
  if (!std::filesystem::exists(tty / "device", ignored)) return false;
  std::ifstream type(tty / "type");
  if (!type.is_open()) return !std::filesystem::exists(tty / "type", ignored);
  int code = 0;
  return static_cast<bool>(type >> code) && code != 0;
}

bool Contains(const std::vector<std::string>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

bool IsSerialTtyName(std::string_view name) {
  for (const std::string_view prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
    if (IsNumbered(name, prefix)) return true;
  }
  return false;
}

bool IsPrinterPortPath(std::string_view path) {
  if (!path.starts_with(kDevPrefix)) return false;
  path.remove_prefix(kDevPrefix.size());
  return IsNumbered(path, "lp") || IsNumbered(path, "usb/lp") || IsNumbered(path, "parport");
}

std::vector<std::string> TSerialPorts::List() const {
  std::vector<std::string> ports;
  std::error_code error;
  for (std::filesystem::directory_iterator it(sysfsRoot_ / "class" / "tty", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Virtual terminals and pseudo-terminals have no device entry; hardware and RFCOMM links do.
    if (IsSerialTtyName(name) && HasHardware(it->path())) {
      ports.push_back(std::string(kDevPrefix) + name);
    }
  }
  std::sort(ports.begin(), ports.end());
  for (const auto& extra : extraPaths_) {
    if (!Contains(ports, extra)) ports.push_back(extra);
  }
  return ports;
}

bool TSerialPorts::Lists(std::string_view path) const { return Contains(List(), path); }

bool TSerialPorts::MayList(std::string_view path) const {
  if (Contains(extraPaths_, path)) return true;
  return path.starts_with(kDevPrefix) && IsSerialTtyName(path.substr(kDevPrefix.size()));
}

}  // namespace kestrane
