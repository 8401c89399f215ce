#pragma once
// Turns the frames a device sends for one page into one picture: grey or RGB in one frame, or the
// three single-colour frames of a three-pass device; 1, 8 or 16 bits per sample; lines padded to
// bytes_per_line; and a height the device did not know beforehand.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Exceptions.h"

namespace kestrane {

// One page, rows top-down without padding. One-bit pages come out as 8-bit grey (0 black, 255 white);
// 16-bit samples are in the machine's byte order, as the device sends them.
struct TScanPicture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  int depth = 0;     // 8 or 16
  std::vector<std::uint8_t> pixels;
};

// A page larger than the agent takes, or frames that do not make a picture.
class EScanFrame : public Exception {
 public:
  using Exception::Exception;
};

// Pages beyond this many pixels are refused rather than held in memory.
inline constexpr std::int64_t kMaxScanPixels = 256LL * 1024 * 1024;

class TSaneFrameAssembler {
 public:
  // A frame starts: its parameters as the device gives them after sane_start.
  void BeginFrame(const SANE_Parameters& parameters);
  void Append(std::span<const std::uint8_t> bytes);
  // The frame's data has ended (SANE_STATUS_EOF); true when this was the page's last frame.
  bool EndFrame();
  // The page; valid after EndFrame answered true. Starts a new page.
  TScanPicture TakePicture();

 private:
  struct TFrame {
    SANE_Parameters parameters{};
    std::vector<std::uint8_t> bytes;
  };
  int Lines(const TFrame& frame) const;
  std::size_t ByteLimit(const SANE_Parameters& parameters) const;

  std::vector<TFrame> frames_;
  bool last_ = false;
};

}  // namespace kestrane
