#pragma once
// Turns the frames a device sends for one page into one picture: grey or RGB in one frame, or the
// three single-colour frames of a three-pass device; 1, 8 or 16 bits per sample; lines padded to
// bytes_per_line; and a height the device did not know beforehand. Each line is converted as it
// arrives, so the page is held once, or not at all when its rows go straight on to an encoder.

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/Exceptions.h"

namespace kestrane {

// One page, rows top-down without padding, 8 bits a sample. One-bit pages come out as grey (0 black,
// 255 white); 16-bit samples keep their high byte (samples are in the machine's byte order, as the
// device sends them). A page whose rows went to a row sink holds no pixels.
struct TScanPicture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  std::vector<std::uint8_t> pixels;
};

// A page larger than the agent takes, or frames that do not make a picture.
class EScanFrame : public Exception {
 public:
  using Exception::Exception;
};

// Pages beyond this many pixels are refused rather than held in memory.
inline constexpr std::int64_t kMaxScanPixels = 256LL * 1024 * 1024;

// Takes one converted row (width x channels bytes) of a page; the row is only lent for the call.
using TScanRowSink = std::function<void(std::span<const std::uint8_t> row)>;

class TSaneFrameAssembler {
 public:
  // A frame starts: its parameters as the device gives them after sane_start. A sink given with the
  // first frame of a single-pass page receives the page's rows instead of the picture keeping them.
  void BeginFrame(const SANE_Parameters& parameters, TScanRowSink sink = {});
  void Append(std::span<const std::uint8_t> bytes);
  // The frame's data has ended (SANE_STATUS_EOF); true when this was the page's last frame.
  bool EndFrame();
  // The page; valid after EndFrame answered true. Starts a new page.
  TScanPicture TakePicture();

 private:
  void Line(const std::uint8_t* line);
  void Reset();

  SANE_Parameters frame_{};
  int frames_ = 0;     // begun on this page
  int colour_ = -1;    // slot of a three-pass frame's colour; -1 on a single-pass page
  int rows_ = 0;       // whole lines taken from the current frame
  int height_ = 0;     // fewest lines of the page's ended frames; -1 before the first ends
  bool last_ = false;
  TScanPicture picture_;
  TScanRowSink sink_;
  std::vector<std::uint8_t> partial_;  // the start of a line a read cut off
  std::vector<std::uint8_t> row_;      // a line in 8-bit samples
};

}  // namespace kestrane
