/*
 * Lists video capture nodes by scanning a sysfs folder for "videoN" entries, reading each one's
 * driver name and asking a probe whether its device path captures video. List gathers and sorts
 * the nodes; Find and GetVideoInputDevices build on List; IsVideoCaptureDevice is the default
 * probe. The sysfs root, the device folder and the probe are fields, so a different tree and a
 * different answer can be supplied.
 */
#include "platform/camera/VideoInputs.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include "core/TextUtils.h"
#include "core/UniqueFd.h"

namespace kestrane {
namespace {

constexpr std::string_view kNodePrefix = "video";
// A driver's name is one short line; anything longer is not a name.
constexpr std::size_t kMaxNameLength = 256;

// N of a "videoN" node; nullopt for any other entry (v4l-subdev, vbi, radio, "videoX").
std::optional<unsigned> NodeNumber(std::string_view entry) {
  // A bare "video" has no number and is rejected.
  if (!entry.starts_with(kNodePrefix) || entry.size() == kNodePrefix.size()) return std::nullopt;
  const std::string_view digits = entry.substr(kNodePrefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars must consume every character, so "video1a" is rejected while "video12" gives 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::optional<std::string> ReadName(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  // Only the first line counts; an unreadable file or a line over 256 characters gives nullopt.
  if (!in || !std::getline(in, line) || line.size() > kMaxNameLength) return std::nullopt;
  std::string name = TrimSpaces(line);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

bool IsVideoCaptureDevice(const std::string& devicePath) {
  // O_NONBLOCK keeps the open from waiting on the device.
  const TUniqueFd fd(::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  v4l2_capability capability{};
  int result;
  do result = ::ioctl(fd.get(), VIDIOC_QUERYCAP, &capability);
  while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  // The node's own capabilities, where the driver tells them apart from the whole device's.
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  // Both single-planar and multi-planar capture count.
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

std::vector<TVideoInput> TVideoInputs::List() const {
  std::vector<std::pair<unsigned, std::string>> nodes;
  std::error_code error;
  // The error_code overloads end the scan without throwing when the folder is missing or fails
  // partway, and keep what was found.
  for (std::filesystem::directory_iterator it(sysfsRoot_, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (const auto number = NodeNumber(entry)) nodes.emplace_back(*number, entry);
  }
  // Pairs sort by number first, so video2 comes before video10.
  std::sort(nodes.begin(), nodes.end());
  std::vector<TVideoInput> inputs;
  for (const auto& [number, entry] : nodes) {
    const auto name = ReadName(sysfsRoot_ / entry / "name");
    if (!name) continue;
    const std::string devicePath = (deviceFolder_ / entry).string();
    // When no probe is set, every node is skipped.
    if (!probe_ || !probe_(devicePath)) continue;
    inputs.push_back({*name, devicePath});
  }
  return inputs;
}

std::optional<TVideoInput> TVideoInputs::Find(std::string_view name) const {
  const std::string wanted = LowerAscii(name);
  // Names are lowered on both sides, and the first match in list order wins.
  for (TVideoInput& input : List())
    if (LowerAscii(input.Name) == wanted) return std::move(input);
  return std::nullopt;
}

std::vector<std::string> GetVideoInputDevices() {
  std::vector<std::string> names;
  for (TVideoInput& input : TVideoInputs().List()) names.push_back(std::move(input.Name));
  return names;
}

}  // namespace kestrane
