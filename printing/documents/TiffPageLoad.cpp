/*
 * Decodes one page of a TIFF into a FreeImage bitmap whose rows are filled top row first through
 * BottomUpRow. Bilevel grey pages are copied bit for bit into a 1-bit bitmap, contiguous 16-bit
 * CMYK is mixed into 24-bit RGB by hand, and every other page goes through libtiff's RGBA
 * interface, laid on white, into 8-bit grey or 24-bit RGB. LoadTiffPage picks the path, clears the
 * trouble flag of `pages` before decoding, and each path checks it after its rows. TiffPageBytes
 * sizes the pixels of the bitmap that path will make.
 */
#include "printing/documents/TiffPageLoad.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace kestrane {
namespace {

constexpr const char* kTiffDecodeError = "Could not load TIF file.";
// Rows decoded at a time: whole strips or tiles, about this many pixels.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 20;

// Only pages of one 1-bit grey sample are copied as they are stored.
bool OneBit(const TTiffPageHeader& h) {
  return h.Bits == 1 && h.Samples == 1 &&
         (h.Photometric == PHOTOMETRIC_MINISWHITE || h.Photometric == PHOTOMETRIC_MINISBLACK);
}

// Grey pages of any depth come out as 8-bit grey.
bool Grey(const TTiffPageHeader& h) {
  return h.Photometric == PHOTOMETRIC_MINISWHITE || h.Photometric == PHOTOMETRIC_MINISBLACK;
}

// FreeImage returns no bitmap when it cannot allocate one, which is reported as a page too large.
BitmapPtr Allocate(const TTiffPageHeader& h, int bpp) {
  BitmapPtr bitmap(FreeImage_Allocate(static_cast<int>(h.Width), static_cast<int>(h.Height), bpp));
  if (!bitmap) throw EImageError("Image is too large to print.");
  return bitmap;
}

BYTE* BottomUpRow(FIBITMAP* bitmap, std::uint32_t y) {
  // FreeImage keeps the bottom row first.
  return FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap) - 1 - y));
}

// Calls `row(y, samples)` with each row of the page's samples as libtiff decodes its strips or tiles, top
// row first; `rowBytes` bytes a row, samples side by side.
void ForEachRow(TIFF* t, const TTiffPageHeader& h, std::size_t rowBytes,
                const std::function<void(std::uint32_t, const unsigned char*)>& row) {
  std::vector<unsigned char> buffer;
  if (!TIFFIsTiled(t)) {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A missing tag defaults to more rows than the page has; clamping keeps the buffer to the
    // page's height and makes zero one row.
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, h.Height);
    const std::uint64_t scanline = TIFFScanlineSize64(t);
    // The row callback reads `rowBytes` from each scanline, so a shorter decoded row is refused.
    if (scanline < rowBytes) throw EImageError(kTiffDecodeError);
    buffer.resize(static_cast<std::size_t>(scanline * rowsPerStrip));
    std::uint32_t y = 0;
    for (tstrip_t strip = 0; y < h.Height; ++strip) {
      const std::uint32_t rows = std::min(rowsPerStrip, h.Height - y);
      // The last strip may hold fewer rows; exactly its bytes are asked for, and anything else
      // fails.
      const auto bytes = static_cast<tmsize_t>(rows * scanline);
      if (TIFFReadEncodedStrip(t, strip, buffer.data(), bytes) != bytes) throw EImageError(kTiffDecodeError);
      for (std::uint32_t r = 0; r < rows; ++r, ++y) row(y, buffer.data() + r * scanline);
    }
    return;
  }
  // Tiles are gathered a row of tiles at a time; their width is a multiple of 16 pixels, so each starts
  // on a byte.
  std::uint32_t tileWidth = 0, tileHeight = 0;
  // Tiles whose width is not a multiple of 16 are refused, so every tile's first pixel starts on a
  // byte.
  if (TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth) != 1 || TIFFGetField(t, TIFFTAG_TILELENGTH, &tileHeight) != 1 ||
      tileWidth == 0 || tileHeight == 0 || tileWidth % 16 != 0)
    throw EImageError(kTiffDecodeError);
  const std::size_t pixelBits = std::size_t{h.Bits} * h.Samples;
  const std::size_t tileRowBytes = tileWidth * pixelBits / 8;
  // The extra tile row of room takes the part of the last tile column past the page's right edge.
  // Example: 100 pixels at 1 bit with tiles 16 wide gives rowBytes 13; the tile at x 96 copies 2
  // bytes from byte 12, inside 13 + 2.
  const std::size_t bandRow = rowBytes + tileRowBytes;
  buffer.resize(static_cast<std::size_t>(TIFFTileSize64(t)));
  // The decoded tile must hold tileHeight rows of tileRowBytes for the copy below.
  if (buffer.size() < tileRowBytes * tileHeight) throw EImageError(kTiffDecodeError);
  std::vector<unsigned char> band(bandRow * tileHeight);
  for (std::uint32_t y = 0; y < h.Height; y += tileHeight) {
    for (std::uint32_t x = 0; x < h.Width; x += tileWidth) {
      if (TIFFReadEncodedTile(t, TIFFComputeTile(t, x, y, 0, 0), buffer.data(), static_cast<tmsize_t>(buffer.size())) < 0)
        throw EImageError(kTiffDecodeError);
      const std::size_t at = x * pixelBits / 8;
      for (std::uint32_t r = 0; r < tileHeight; ++r)
        std::copy_n(buffer.data() + r * tileRowBytes, tileRowBytes, band.data() + r * bandRow + at);
    }
    // The band holds whole tiles, so rows below the page's last one are dropped here.
    for (std::uint32_t r = 0; r < tileHeight && y + r < h.Height; ++r) row(y + r, band.data() + r * bandRow);
  }
}

// One bit a pixel, 0 the colour the page says, copied from strips or tiles as they decode.
BitmapPtr LoadOneBit(TIFF* t, const TTiffPageHeader& h, TTiffPages& pages) {
  BitmapPtr bitmap = Allocate(h, 1);
  RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
  const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
  const bool zeroBlack = h.Photometric == PHOTOMETRIC_MINISBLACK;
  // MINISBLACK makes 0 black; MINISWHITE makes 0 white.
  palette[0] = zeroBlack ? black : white;
  palette[1] = zeroBlack ? white : black;
  // Rows are rounded up to whole bytes: 10 pixels take 2.
  const std::size_t rowBytes = (std::size_t{h.Width} + 7) / 8;
  ForEachRow(t, h, rowBytes, [&](std::uint32_t y, const unsigned char* samples) {
    std::copy_n(samples, rowBytes, BottomUpRow(bitmap.get(), y));
  });
  if (pages.Troubled()) throw EImageError(kTiffDecodeError);
  return bitmap;
}

bool Cmyk16(TIFF* t, const TTiffPageHeader& h) {
  std::uint16_t planar = 0, inks = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inks);
  return h.Photometric == PHOTOMETRIC_SEPARATED && h.Bits == 16 && h.Samples >= 4 && planar == PLANARCONFIG_CONTIG &&
         inks == INKSET_CMYK;
}

// CMYK of 16 bits a sample, which libtiff's own conversion does not take: mixed as it mixes 8 bits.
BitmapPtr LoadCmyk16(TIFF* t, const TTiffPageHeader& h, TTiffPages& pages) {
  BitmapPtr bitmap = Allocate(h, 24);
  const std::size_t samples = h.Samples;
  ForEachRow(t, h, std::size_t{h.Width} * samples * 2, [&](std::uint32_t y, const unsigned char* data) {
    BYTE* out = BottomUpRow(bitmap.get(), y);
    for (std::uint32_t x = 0; x < h.Width; ++x, data += samples * 2) {
      std::uint16_t ink[4];
      // The first four samples are the inks; any extra samples are skipped by the stride of
      // `samples * 2` bytes.
      std::memcpy(ink, data, sizeof ink);
      // Rounds a 16-bit sample to 8 bits: 65535 gives 255, 32768 gives 128.
      const auto eight = [](std::uint16_t v) { return (unsigned{v} + 128) / 257; };
      // Each colour is its ink's complement scaled by black's complement: no cyan and no black
      // give red 255, full cyan gives 0.
      const unsigned k = 255 - eight(ink[3]);
      out[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(k * (255 - eight(ink[0])) / 255);
      out[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(k * (255 - eight(ink[1])) / 255);
      out[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(k * (255 - eight(ink[2])) / 255);
    }
  });
  if (pages.Troubled()) throw EImageError(kTiffDecodeError);
  return bitmap;
}

// Holds libtiff's RGBA state for one page and ends it when the page is done or fails.
class TRgbaImage {
 public:
  TRgbaImage(TIFF* t) {
    char message[1024] = "";
    if (TIFFRGBAImageOK(t, message) != 1 || TIFFRGBAImageBegin(&image, t, 1, message) != 1)
      throw EImageError(kTiffDecodeError);
    // Rows as stored, as every other page is decoded: the picture's matrix sets them upright.
    image.req_orientation = image.orientation;
  }
  ~TRgbaImage() { TIFFRGBAImageEnd(&image); }
  TRgbaImage(const TRgbaImage&) = delete;
  TRgbaImage& operator=(const TRgbaImage&) = delete;

  TIFFRGBAImage image{};
};

// Any other page through libtiff's own conversion to 8-bit RGBA, a band of whole strips or tiles at a time.
BitmapPtr LoadConverted(TIFF* t, const TTiffPageHeader& h, TTiffPages& pages) {
  const bool grey = Grey(h);
  BitmapPtr bitmap = Allocate(h, grey ? 8 : 24);
  if (grey) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    // An identity palette, so each grey byte is its own level.
    for (unsigned i = 0; i < 256; ++i) palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  }
  TRgbaImage rgba(t);
  // libtiff multiplies unassociated alpha into the colours, except for grey.
  const bool premultiplied = rgba.image.alpha == EXTRASAMPLE_ASSOCALPHA || (rgba.image.alpha == EXTRASAMPLE_UNASSALPHA && !grey);
  // Lays a pixel on white. Premultiplied, channel 50 at alpha 128 gives 50 + 127 = 177;
  // unassociated, it gives (50 * 128 + 255 * 127 + 127) / 255 = 152.
  const auto onWhite = [premultiplied](unsigned channel, unsigned alpha) {
    if (premultiplied) return std::min(255u, channel + 255 - alpha);
    return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
  };
  std::uint32_t unit = 0;
  // The band is cut at whole strips or tiles; a page without the tag counts one row.
  if (!(TIFFIsTiled(t) ? TIFFGetField(t, TIFFTAG_TILELENGTH, &unit) == 1
                       : TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit) == 1))
    unit = 1;
  unit = std::clamp<std::uint32_t>(unit, 1, h.Height);
  // A row of strips wider than the band's pixels still gives a band of one strip.
  const std::uint64_t units = std::max<std::uint64_t>(1, kBandPixels / (std::uint64_t{h.Width} * unit));
  const auto band = static_cast<std::uint32_t>(std::min<std::uint64_t>(units * unit, h.Height));
  std::vector<std::uint32_t> pixels(std::size_t{h.Width} * band);
  // Cleared again after the RGBA setup, so only trouble met while reading the bands fails the
  // page.
  pages.ClearTrouble();
  for (std::uint32_t y = 0; y < h.Height; y += band) {
    const std::uint32_t rows = std::min(band, h.Height - y);
    // TIFFRGBAImageGet decodes `rows` rows starting at this row.
    rgba.image.row_offset = static_cast<int>(y);
    if (TIFFRGBAImageGet(&rgba.image, pixels.data(), h.Width, rows) != 1 || pages.Troubled())
      throw EImageError(kTiffDecodeError);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* in = pixels.data() + std::size_t{r} * h.Width;
      BYTE* out = BottomUpRow(bitmap.get(), y + r);
      for (std::uint32_t x = 0; x < h.Width; ++x) {
        const std::uint32_t p = in[x];
        const unsigned alpha = TIFFGetA(p);
        if (grey) {
          out[x] = static_cast<BYTE>(onWhite(TIFFGetR(p), alpha));
        } else {
          out[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(onWhite(TIFFGetR(p), alpha));
          out[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(onWhite(TIFFGetG(p), alpha));
          out[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(onWhite(TIFFGetB(p), alpha));
        }
      }
    }
  }
  return bitmap;
}

}  // namespace

// Zero-size pages are rejected before any bitmap is made, and the clamp in ForEachRow needs a
// height of at least one.
std::uint64_t TiffPageBytes(const TTiffPageHeader& h) {
  const std::uint64_t pixels = std::uint64_t{h.Width} * h.Height;
  // Example: a 1-bit page 10 by 3 takes 2 * 3 = 6 bytes; a grey one takes a byte a pixel, any
  // other three.
  if (OneBit(h)) return (std::uint64_t{h.Width} + 7) / 8 * h.Height;
  return Grey(h) ? pixels : pixels * 3;
}

BitmapPtr LoadTiffPage(TTiffPages& pages, int index) {
  TIFF* t = pages.Select(index);
  const TTiffPageHeader& header = pages.Header(index);
  // A page with no width or height is refused before anything is allocated.
  if (header.Width == 0 || header.Height == 0) throw EImageError(kTiffDecodeError);
  pages.ClearTrouble();
  // Bilevel pages are tried first, then 16-bit CMYK, and everything else goes through libtiff's
  // conversion.
  if (OneBit(header)) return LoadOneBit(t, header, pages);
  return Cmyk16(t, header) ? LoadCmyk16(t, header, pages) : LoadConverted(t, header, pages);
}

}  // namespace kestrane
