#include "platform/camera/CaptureSource.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <vector>

#include "platform/camera/FrameConversion.h"

namespace kestrane {
namespace {

constexpr const char* kCannotOpen = "Could not initialize capturing from camera!";
// The size a camera is asked for; it answers with the nearest it has.
constexpr std::uint32_t kWantedWidth = 640;
constexpr std::uint32_t kWantedHeight = 480;
// Larger than any camera frame: a driver that names more is not believed.
constexpr std::uint32_t kMaxFrameBytes = 256u << 20;

int Control(int fd, unsigned long request, void* argument) {
  int result;
  do result = v4l2_ioctl(fd, request, argument);
  while (result < 0 && errno == EINTR);
  return result;
}

// A device opened through libv4l2, which keeps its own state per descriptor and so must close it too.
class TV4l2Descriptor {
 public:
  explicit TV4l2Descriptor(const std::string& path) : fd_(v4l2_open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~TV4l2Descriptor() {
    if (fd_ >= 0) v4l2_close(fd_);
  }
  TV4l2Descriptor(const TV4l2Descriptor&) = delete;
  TV4l2Descriptor& operator=(const TV4l2Descriptor&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

class TV4l2Source final : public ICaptureSource {
 public:
  explicit TV4l2Source(const std::string& devicePath) : device_(devicePath) {
    if (device_.get() < 0) throw ECameraError(kCannotOpen);
    v4l2_capability capability{};
    if (Control(device_.get(), VIDIOC_QUERYCAP, &capability) < 0) throw ECameraError(kCannotOpen);
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    // libv4l2 reads frames by streaming when the driver has no read() of its own.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & (V4L2_CAP_READWRITE | V4L2_CAP_STREAMING)))
      throw ECameraError(kCannotOpen);

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kWantedWidth;
    format.fmt.pix.height = kWantedHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (Control(device_.get(), VIDIOC_S_FMT, &format) < 0) throw ECameraError(kCannotOpen);
    const v4l2_pix_format& pix = format.fmt.pix;
    if (!IsReadableFrameFormat(pix.pixelformat) || pix.sizeimage == 0 || pix.sizeimage > kMaxFrameBytes)
      throw ECameraError(kCannotOpen);
    layout_ = {static_cast<int>(pix.width), static_cast<int>(pix.height), pix.pixelformat, pix.bytesperline};
    buffer_.resize(pix.sizeimage);
  }

  bool Read(TRawPicture& frame) override {
    ssize_t got;
    do got = v4l2_read(device_.get(), buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    // A camera that fails mid-way, or was unplugged, has ended.
    if (got <= 0) return false;
    return FrameToPicture(layout_, std::span(buffer_.data(), static_cast<std::size_t>(got)), frame);
  }
  int FrameWidth() const override { return layout_.Width; }
  int FrameHeight() const override { return layout_.Height; }

 private:
  TV4l2Descriptor device_;
  TFrameLayout layout_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<ICaptureSource> OpenCameraDevice(const std::string& devicePath) {
  return std::make_unique<TV4l2Source>(devicePath);
}

}  // namespace kestrane
