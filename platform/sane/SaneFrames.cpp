#include "platform/sane/SaneFrames.h"

#include <algorithm>

namespace kestrane {

namespace {

int ChannelsOf(SANE_Frame format) { return format == SANE_FRAME_RGB ? 3 : 1; }

// Where a single-colour frame goes in an RGB pixel.
int ColourIndex(SANE_Frame format) {
  switch (format) {
    case SANE_FRAME_RED: return 0;
    case SANE_FRAME_GREEN: return 1;
    case SANE_FRAME_BLUE: return 2;
    default: return -1;
  }
}

// Copies one line of `frame` into the picture: the samples of channel slot `first` on, `step` apart.
void CopyLine(const std::uint8_t* line, int width, int channels, int depth, int first, int step, std::uint8_t* out) {
  const int samples = width * channels;
  if (depth == 1) {
    // SANE's one-bit pictures: a set bit is black.
    for (int i = 0; i < samples; ++i) {
      const bool black = (line[i / 8] >> (7 - i % 8)) & 1;
      out[first + (i / channels) * step + i % channels] = black ? 0 : 255;
    }
    return;
  }
  const int bytes = depth / 8;
  for (int i = 0; i < samples; ++i) {
    const int pixel = i / channels;
    const int channel = i % channels;
    std::copy_n(line + static_cast<std::size_t>(i) * bytes, bytes,
                out + (static_cast<std::size_t>(first + pixel * step + channel)) * bytes);
  }
}

}  // namespace

std::size_t TSaneFrameAssembler::ByteLimit(const SANE_Parameters& parameters) const {
  const std::int64_t perPixel = std::max(1, ChannelsOf(parameters.format) * std::max(8, parameters.depth) / 8);
  return static_cast<std::size_t>(kMaxScanPixels * perPixel);
}

void TSaneFrameAssembler::BeginFrame(const SANE_Parameters& parameters) {
  if (parameters.pixels_per_line <= 0 || parameters.bytes_per_line <= 0)
    throw EScanFrame("The scanner sent a frame without lines");
  if (parameters.depth != 1 && parameters.depth != 8 && parameters.depth != 16)
    throw EScanFrame("The scanner sent an unsupported sample depth");
  const int channels = ChannelsOf(parameters.format);
  const std::int64_t lineBits = static_cast<std::int64_t>(parameters.pixels_per_line) * channels * parameters.depth;
  if ((lineBits + 7) / 8 > parameters.bytes_per_line) throw EScanFrame("The scanner sent lines shorter than their pixels");
  if (parameters.format != SANE_FRAME_GRAY && parameters.format != SANE_FRAME_RGB && ColourIndex(parameters.format) < 0)
    throw EScanFrame("The scanner sent an unsupported frame format");
  if (parameters.lines > 0 && static_cast<std::int64_t>(parameters.lines) * parameters.pixels_per_line > kMaxScanPixels)
    throw EScanFrame("The scanned page is too large");
  if (!frames_.empty() && (ColourIndex(parameters.format) < 0 || ColourIndex(frames_.front().parameters.format) < 0))
    throw EScanFrame("The scanner mixed single-pass and three-pass frames");
  frames_.push_back({parameters, {}});
  if (parameters.lines > 0) frames_.back().bytes.reserve(static_cast<std::size_t>(parameters.lines) * parameters.bytes_per_line);
  last_ = parameters.last_frame != SANE_FALSE;
}

void TSaneFrameAssembler::Append(std::span<const std::uint8_t> bytes) {
  if (frames_.empty()) throw EScanFrame("The scanner sent data before a frame");
  TFrame& frame = frames_.back();
  if (frame.bytes.size() + bytes.size() > ByteLimit(frame.parameters)) throw EScanFrame("The scanned page is too large");
  frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
}

bool TSaneFrameAssembler::EndFrame() {
  if (frames_.empty()) throw EScanFrame("The scanner ended a frame it did not start");
  // A three-pass page is complete with its three colours, whatever the last flag says.
  return last_ || frames_.size() == 3;
}

int TSaneFrameAssembler::Lines(const TFrame& frame) const {
  // The whole lines received; the device may have announced fewer or not known the height (-1).
  const int received = static_cast<int>(frame.bytes.size() / static_cast<std::size_t>(frame.parameters.bytes_per_line));
  return frame.parameters.lines > 0 ? std::min(frame.parameters.lines, received) : received;
}

TScanPicture TSaneFrameAssembler::TakePicture() {
  std::vector<TFrame> frames = std::move(frames_);
  frames_.clear();
  last_ = false;
  if (frames.empty()) throw EScanFrame("The scanner sent no frame");
  const SANE_Parameters& first = frames.front().parameters;
  const bool threePass = ColourIndex(first.format) >= 0;
  TScanPicture picture;
  picture.width = first.pixels_per_line;
  picture.depth = first.depth == 16 ? 16 : 8;
  picture.channels = threePass ? 3 : ChannelsOf(first.format);
  picture.height = Lines(frames.front());
  for (const TFrame& frame : frames) {
    if (frame.parameters.pixels_per_line != picture.width || frame.parameters.depth != first.depth)
      throw EScanFrame("The scanner's frames do not match");
    picture.height = std::min(picture.height, Lines(frame));
  }
  if (picture.height <= 0) throw EScanFrame("The scanner sent an empty page");
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.channels * (picture.depth / 8);
  picture.pixels.assign(rowBytes * static_cast<std::size_t>(picture.height), 0);
  for (const TFrame& frame : frames) {
    const int channels = ChannelsOf(frame.parameters.format);
    const int firstSlot = threePass ? ColourIndex(frame.parameters.format) : 0;
    const int step = threePass ? 3 : channels;
    for (int row = 0; row < picture.height; ++row)
      CopyLine(frame.bytes.data() + static_cast<std::size_t>(row) * frame.parameters.bytes_per_line, picture.width,
               channels, frame.parameters.depth, firstSlot, step, picture.pixels.data() + row * rowBytes);
  }
  return picture;
}

}  // namespace kestrane
