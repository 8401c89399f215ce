#pragma once
// A picture as a device hands it over: 8 bits per channel, grey (1 channel) or red-green-blue (3), rows
// top-down and packed (Width x Channels bytes each). Scanners and cameras produce it; the scan
// conversions and the camera window read it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane {

struct TRawPicture {
  int Width = 0;
  int Height = 0;
  int Channels = 3;
  std::vector<std::uint8_t> Pixels;

  // Sizes that agree with each other and with the pixels held; nothing else may be read.
  bool Valid() const {
    return Width > 0 && Height > 0 && (Channels == 1 || Channels == 3) &&
           Pixels.size() == static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) *
                                static_cast<std::size_t>(Channels);
  }
};

}  // namespace kestrane
