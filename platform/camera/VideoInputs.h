#pragma once
// The machine's video inputs: the capture nodes the kernel lists under /sys/class/video4linux, in the
// order of their numbers, each named as its driver names it and kept with its /dev/videoN path. Nodes
// that only carry metadata (a second node many UVC cameras have) are left out.
//
// Tests point the list at a sysfs tree of their own and answer the capability question themselves.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

struct TVideoInput {
  std::string Name;
  std::string DevicePath;  // /dev/videoN
};

// Asks the device (VIDIOC_QUERYCAP) whether it captures video; false when it cannot be asked.
bool IsVideoCaptureDevice(const std::string& devicePath);

class TVideoInputs {
 public:
  using TCaptureProbe = std::function<bool(const std::string& devicePath)>;

  // The machine's own inputs.
  TVideoInputs() = default;
  TVideoInputs(std::filesystem::path sysfsRoot, TCaptureProbe probe, std::filesystem::path deviceFolder = "/dev")
      : sysfsRoot_(std::move(sysfsRoot)), deviceFolder_(std::move(deviceFolder)), probe_(std::move(probe)) {}

  // The capture inputs present now; an input whose name cannot be read is skipped.
  std::vector<TVideoInput> List() const;
  // The first input whose name equals `name` ignoring case (two cameras of one model share a name).
  std::optional<TVideoInput> Find(std::string_view name) const;

 private:
  std::filesystem::path sysfsRoot_ = "/sys/class/video4linux";
  std::filesystem::path deviceFolder_ = "/dev";
  TCaptureProbe probe_ = IsVideoCaptureDevice;
};

// The names of the machine's video inputs in list order, as the pages see them.
std::vector<std::string> GetVideoInputDevices();

}  // namespace kestrane
