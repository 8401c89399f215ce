#pragma once
// Pictures for the conversion tests, and reading converted bytes back into pixels.

#include <FreeImage.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "core/RawPicture.h"
#include "server/imaging/ImageMemory.h"

namespace kestrane::test {

using TRgb = std::array<std::uint8_t, 3>;

inline constexpr TRgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kWhite{255, 255, 255}, kBlack{0, 0, 0};

inline TRawPicture ColourPicture(int width, int height, const std::function<TRgb(int x, int y)>& colour) {
  TRawPicture picture{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (std::uint8_t channel : colour(x, y)) picture.Pixels.push_back(channel);
  return picture;
}

inline TRawPicture GreyPicture(int width, int height, const std::function<std::uint8_t(int x, int y)>& level) {
  TRawPicture picture{width, height, 1, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.Pixels.push_back(level(x, y));
  return picture;
}

// Red, green / blue, yellow: each corner of the page can be told apart, none is paper white.
inline TRawPicture Quadrants(int width, int height) {
  return ColourPicture(width, height, [&](int x, int y) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
  });
}

// Colours within a few levels of each other, as a JPEG keeps them.
inline bool Near(const TRgb& got, const TRgb& want, int levels = 8) {
  for (int i = 0; i < 3; ++i)
    if (got[i] - want[i] > levels || want[i] - got[i] > levels) return false;
  return true;
}

// A decoded result: its size, bits per pixel and the colour at a point counted from the top left.
struct TDecoded {
  BitmapPtr Bitmap;
  int Width() const { return static_cast<int>(FreeImage_GetWidth(Bitmap.get())); }
  int Height() const { return static_cast<int>(FreeImage_GetHeight(Bitmap.get())); }
  int Bpp() const { return static_cast<int>(FreeImage_GetBPP(Bitmap.get())); }
  TRgb At(int x, int y) const {
    RGBQUAD quad{};
    const unsigned row = static_cast<unsigned>(Height() - 1 - y);
    if (FreeImage_GetBPP(Bitmap.get()) <= 8) {
      BYTE index = 0;
      FreeImage_GetPixelIndex(Bitmap.get(), static_cast<unsigned>(x), row, &index);
      quad = FreeImage_GetPalette(Bitmap.get())[index];
    } else {
      FreeImage_GetPixelColor(Bitmap.get(), static_cast<unsigned>(x), row, &quad);
    }
    return {quad.rgbRed, quad.rgbGreen, quad.rgbBlue};
  }
};

inline TDecoded Decode(std::span<const std::uint8_t> bytes) { return {LoadBitmap(bytes)}; }

}  // namespace kestrane::test
