#include "platform/sane/SaneFrames.h"

#include <algorithm>
#include <cstring>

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

// One device line of `samples` samples as 8-bit samples.
void ToEightBits(const std::uint8_t* line, std::size_t samples, int depth, std::uint8_t* out) {
  if (depth == 1) {
    // SANE's one-bit pictures: a set bit is black.
    for (std::size_t i = 0; i < samples; ++i) out[i] = ((line[i / 8] >> (7 - i % 8)) & 1) ? 0 : 255;
    return;
  }
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint16_t sample = 0;
    std::memcpy(&sample, line + 2 * i, sizeof sample);  // machine order, as SANE sends it
    out[i] = static_cast<std::uint8_t>(sample >> 8);
  }
}

}  // namespace

void TSaneFrameAssembler::BeginFrame(const SANE_Parameters& parameters, TScanRowSink sink) {
  if (parameters.pixels_per_line <= 0 || parameters.bytes_per_line <= 0)
    throw EScanFrame("The scanner sent a frame without lines");
  if (parameters.depth != 1 && parameters.depth != 8 && parameters.depth != 16)
    throw EScanFrame("The scanner sent an unsupported sample depth");
  const int channels = ChannelsOf(parameters.format);
  const std::int64_t lineBits = static_cast<std::int64_t>(parameters.pixels_per_line) * channels * parameters.depth;
  if ((lineBits + 7) / 8 > parameters.bytes_per_line) throw EScanFrame("The scanner sent lines shorter than their pixels");
  const int colour = ColourIndex(parameters.format);
  if (parameters.format != SANE_FRAME_GRAY && parameters.format != SANE_FRAME_RGB && colour < 0)
    throw EScanFrame("The scanner sent an unsupported frame format");
  if (parameters.lines > 0 && static_cast<std::int64_t>(parameters.lines) * parameters.pixels_per_line > kMaxScanPixels)
    throw EScanFrame("The scanned page is too large");
  if (frames_ > 0) {
    if ((colour < 0) || (colour_ < 0)) throw EScanFrame("The scanner mixed single-pass and three-pass frames");
    if (parameters.pixels_per_line != picture_.width || parameters.depth != frame_.depth)
      throw EScanFrame("The scanner's frames do not match");
  } else {
    picture_ = TScanPicture{parameters.pixels_per_line, 0, colour < 0 ? channels : 3, {}};
    height_ = -1;
    sink_ = colour < 0 ? std::move(sink) : TScanRowSink{};
    if (!sink_ && parameters.lines > 0)
      picture_.pixels.reserve(static_cast<std::size_t>(parameters.lines) * picture_.width * picture_.channels);
  }
  ++frames_;
  frame_ = parameters;
  colour_ = colour;
  rows_ = 0;
  partial_.clear();
  row_.resize(static_cast<std::size_t>(parameters.pixels_per_line) * channels);
  last_ = parameters.last_frame != SANE_FALSE;
}

void TSaneFrameAssembler::Append(std::span<const std::uint8_t> bytes) {
  if (frames_ == 0) throw EScanFrame("The scanner sent data before a frame");
  const auto lineBytes = static_cast<std::size_t>(frame_.bytes_per_line);
  if (!partial_.empty()) {
    const std::size_t taken = std::min(bytes.size(), lineBytes - partial_.size());
    partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (partial_.size() < lineBytes) return;
    Line(partial_.data());
    partial_.clear();
  }
  for (; bytes.size() >= lineBytes; bytes = bytes.subspan(lineBytes)) Line(bytes.data());
  partial_.assign(bytes.begin(), bytes.end());
}

void TSaneFrameAssembler::Line(const std::uint8_t* line) {
  // Lines past the height the device announced are not part of the page.
  if (frame_.lines > 0 && rows_ >= frame_.lines) return;
  if (static_cast<std::int64_t>(rows_ + 1) * picture_.width > kMaxScanPixels) throw EScanFrame("The scanned page is too large");
  const std::uint8_t* row = line;
  if (frame_.depth != 8) {
    ToEightBits(line, row_.size(), frame_.depth, row_.data());
    row = row_.data();
  }
  const std::size_t samples = row_.size();
  if (colour_ < 0) {
    if (sink_)
      sink_(std::span<const std::uint8_t>(row, samples));
    else
      picture_.pixels.insert(picture_.pixels.end(), row, row + samples);
  } else {
    // A three-pass page: this colour goes into every third sample of its row.
    const std::size_t rowBytes = samples * 3;
    const std::size_t end = rowBytes * static_cast<std::size_t>(rows_ + 1);
    if (picture_.pixels.size() < end) picture_.pixels.resize(end, 0);
    std::uint8_t* out = picture_.pixels.data() + rowBytes * static_cast<std::size_t>(rows_) + colour_;
    for (std::size_t x = 0; x < samples; ++x) out[3 * x] = row[x];
  }
  ++rows_;
}

bool TSaneFrameAssembler::EndFrame() {
  if (frames_ == 0) throw EScanFrame("The scanner ended a frame it did not start");
  height_ = height_ < 0 ? rows_ : std::min(height_, rows_);
  // A three-pass page is complete with its three colours, whatever the last flag says.
  return last_ || frames_ == 3;
}

void TSaneFrameAssembler::Reset() {
  frames_ = 0;
  colour_ = -1;
  rows_ = 0;
  height_ = 0;
  last_ = false;
  sink_ = {};
  partial_.clear();
}

TScanPicture TSaneFrameAssembler::TakePicture() {
  if (frames_ == 0) throw EScanFrame("The scanner sent no frame");
  // A frame still open counts with the lines it brought.
  const int height = height_ < 0 ? rows_ : std::min(height_, rows_);
  TScanPicture picture = std::move(picture_);
  picture_ = {};
  Reset();
  if (height <= 0) throw EScanFrame("The scanner sent an empty page");
  picture.height = height;
  if (!picture.pixels.empty())
    picture.pixels.resize(static_cast<std::size_t>(height) * picture.width * picture.channels);
  return picture;
}

}  // namespace kestrane
