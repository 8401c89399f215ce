#pragma once
// JPEG written with libjpeg as the rows of a picture come, so that a scanned page goes into the file
// line by line and is never held whole: the encoder keeps one row, the file grows in blocks.

#include <cstdint>
#include <memory>
#include <span>

#include "core/Exceptions.h"
#include "server/imaging/ImageMemory.h"

namespace kestrane {

// The quality a page asked for as libjpeg takes it: held to 1..100, 0 or less meaning the usual 75.
int JpegQuality(int asked);

class EJpeg : public Exception {
 public:
  using Exception::Exception;
};

class TJpegWriter {
 public:
  // A picture of width x height pixels, 1 (grey) or 3 (RGB) channels; `dpi` above 0 is written into
  // the file. Throws EJpeg when libjpeg refuses the sizes.
  TJpegWriter(int width, int height, int channels, int quality, int dpi = 0);
  ~TJpegWriter();
  TJpegWriter(const TJpegWriter&) = delete;
  TJpegWriter& operator=(const TJpegWriter&) = delete;

  // The next row, top-down: width x channels bytes. Rows past the height are dropped.
  void Row(std::span<const std::uint8_t> row);
  // The file. A page that ended early is filled with white to the height it was given, since the
  // file's header already holds that height.
  TImageBytes Finish();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// A whole picture as JPEG; empty for a picture that is not Valid or that libjpeg refuses.
TImageBytes EncodeJpeg(const TRawPicture& picture, int quality, int dpi = 0);

}  // namespace kestrane
