#pragma once
// A picture's rows deflated as they come, for a PDF's lossless image: a scanned page goes into its
// compressed form line by line, so the page itself is never held. zlib's fastest level: a colour page
// at 300 dpi is 26 MB of rows, and the slower levels cost several times the time of the scan itself
// for a file a little smaller.

#include <cstdint>
#include <memory>
#include <span>

#include "core/Exceptions.h"
#include "core/RawPicture.h"
#include "server/imaging/ImageMemory.h"

namespace kestrane {

// The picture's 8-bit samples, rows top-down, as one zlib stream (a PDF's FlateDecode).
struct TFlatePicture {
  int Width = 0;
  int Height = 0;
  int Channels = 3;  // 1 grey, 3 RGB
  TImageBytes Deflated;
};

class TFlateWriter {
 public:
  // Rows of width x channels bytes; `expectedHeight` (0: not known) only sizes the room kept for the
  // result. Throws Exception for sizes that make no picture.
  TFlateWriter(int width, int channels, int expectedHeight = 0);
  ~TFlateWriter();
  TFlateWriter(const TFlateWriter&) = delete;
  TFlateWriter& operator=(const TFlateWriter&) = delete;

  // The next row, top-down.
  void Row(std::span<const std::uint8_t> row);
  // The picture of the rows given; throws when there were none or zlib failed.
  TFlatePicture Finish();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// A whole picture deflated; throws like TFlateWriter for a picture that is not Valid.
TFlatePicture DeflatePicture(const TRawPicture& picture);

}  // namespace kestrane
