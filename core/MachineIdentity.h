#pragma once
// Two values that pages may ask for to recognise the machine: a stable device id and the hardware
// address of the first active network adapter. Tests point both at trees of their own.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrane {

inline constexpr const char* kDeviceIdNotAvailable = "DEVICE_ID_NOT_AVAILABLE";

// The systemd machine id, then the D-Bus copy older systems keep.
std::vector<std::filesystem::path> DefaultMachineIdFiles();

// The SHA-256 of the first machine id found (its first line, as stored), in upper-case hexadecimal;
// kDeviceIdNotAvailable when no file holds one.
std::string GetDeviceId(const std::vector<std::filesystem::path>& machineIdFiles = DefaultMachineIdFiles());

class TNetUtils {
 public:
  // The address of the first adapter, in interface index order, that is Ethernet or Wi-Fi (link type
  // 1), up, and has sent bytes: its bytes as upper-case hexadecimal pairs joined by ":". "" when none
  // qualifies or the tree cannot be read.
  static std::string GetMacAddress(const std::filesystem::path& sysfsRoot = "/sys");
};

}  // namespace kestrane
