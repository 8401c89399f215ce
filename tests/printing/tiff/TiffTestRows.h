#pragma once
// A test page's decoded rows written with libtiff as other programs lay out theirs: in strips of a given
// number of rows, or in tiles of 16 x 16 pixels.

#include <tiffio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrane::test {

inline constexpr std::uint32_t kTestTile = 16;

// Sets the layout before the rows are written: `rowsPerStrip` rows a strip, or tiles for 0.
inline void SetTestLayout(TIFF* t, std::uint32_t rowsPerStrip) {
  if (rowsPerStrip == 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTestTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTestTile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  }
}

// Writes `rows`, top row first, of `pixelBits` bits a pixel, in the layout SetTestLayout set; the tiles
// past the page's edges are filled with zeros.
inline void WriteTestRows(TIFF* t, const std::vector<std::vector<unsigned char>>& rows, std::uint32_t rowsPerStrip,
                          std::size_t pixelBits) {
  const auto height = static_cast<std::uint32_t>(rows.size());
  if (rowsPerStrip != 0) {
    for (std::uint32_t y = 0; y < height; ++y)
      ASSERT_EQ(TIFFWriteScanline(t, const_cast<unsigned char*>(rows[y].data()), y, 0), 1);
    return;
  }
  std::uint32_t width = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  const std::size_t tileRow = kTestTile * pixelBits / 8;
  std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(t)));
  for (std::uint32_t ty = 0; ty < height; ty += kTestTile)
    for (std::uint32_t tx = 0; tx < width; tx += kTestTile) {
      std::fill(tile.begin(), tile.end(), 0);
      const std::size_t from = tx * pixelBits / 8;
      for (std::uint32_t r = 0; r < kTestTile && ty + r < height; ++r)
        std::copy_n(rows[ty + r].begin() + static_cast<std::ptrdiff_t>(from),
                    std::min(tileRow, rows[ty + r].size() - from), tile.begin() + static_cast<std::ptrdiff_t>(r * tileRow));
      ASSERT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(), static_cast<tmsize_t>(tile.size())), 0);
    }
}

}  // namespace kestrane::test
