#include "printing/documents/TiffPagePicture.h"

#include <FreeImage.h>
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/CHandle.h"
#include "platform/cups/CairoHandles.h"
#include "platform/cups/Canvas.h"
#include "printing/documents/RasterImage.h"

namespace kestrane {
namespace {

constexpr const char* kConvertError = "Could not convert the image.";
constexpr const char* kLoadError = "Could not load TIF file.";

// libtiff writing into memory, so its Group 4 encoder serves without a file.
struct TMemoryTiff {
  std::vector<unsigned char> bytes;
  std::size_t at = 0;

  static tsize_t Read(thandle_t, tdata_t, tsize_t) { return 0; }
  static tsize_t Write(thandle_t handle, tdata_t data, tsize_t size) {
    auto& self = *static_cast<TMemoryTiff*>(handle);
    const auto length = static_cast<std::size_t>(size);
    if (self.at + length > self.bytes.size()) self.bytes.resize(self.at + length);
    std::memcpy(self.bytes.data() + self.at, data, length);
    self.at += length;
    return size;
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto& self = *static_cast<TMemoryTiff*>(handle);
    if (whence == SEEK_CUR) offset += self.at;
    if (whence == SEEK_END) offset += self.bytes.size();
    self.at = static_cast<std::size_t>(offset);
    return offset;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t handle) { return static_cast<TMemoryTiff*>(handle)->bytes.size(); }
  static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void Unmap(thandle_t, tdata_t, toff_t) {}
};

// Whether a 0 bit of the one-bit page is its darker colour.
bool ZeroIsBlack(FIBITMAP* page) {
  const RGBQUAD* palette = FreeImage_GetPalette(page);
  if (palette == nullptr) return FreeImage_GetColorType(page) == FIC_MINISBLACK;
  const auto luma = [](const RGBQUAD& c) { return 2126 * c.rgbRed + 7152 * c.rgbGreen + 722 * c.rgbBlue; };
  return luma(palette[0]) < luma(palette[1]);
}

// Row `y` from the top of a one-bit page with 1 for black, the first pixel in the highest bit.
void BlackRow(FIBITMAP* page, unsigned y, bool invert, std::vector<unsigned char>& row) {
  // FreeImage keeps the bottom row first.
  const BYTE* source = FreeImage_GetScanLine(page, static_cast<int>(FreeImage_GetHeight(page) - 1 - y));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = invert ? static_cast<unsigned char>(~source[i]) : source[i];
}

std::array<unsigned char, 256> ReversedBits() {
  std::array<unsigned char, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (value & (1u << bit)) reversed |= 0x80u >> bit;
    table[value] = static_cast<unsigned char>(reversed);
  }
  return table;
}

CairoSurfacePtr NewSurface(cairo_format_t format, int width, int height) {
  if (width > kMaxSurfaceSide || height > kMaxSurfaceSide) throw EImageError("Image is too large to print.");
  CairoSurfacePtr surface(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw EImageError("Image is too large to print.");
  cairo_surface_flush(surface.get());
  return surface;
}

// Hands the PDF the page's Group 4 data, which it takes as it is. cairo frees what it is given once the
// surface goes.
void AttachFaxData(cairo_surface_t* surface, const std::vector<unsigned char>& fax, const std::string& params) {
  auto* data = static_cast<unsigned char*>(std::malloc(fax.size()));
  auto* paramsData = static_cast<unsigned char*>(std::malloc(params.size()));
  if (data == nullptr || paramsData == nullptr) {
    std::free(data);
    std::free(paramsData);
    throw EImageError(kConvertError);
  }
  std::memcpy(data, fax.data(), fax.size());
  std::memcpy(paramsData, params.data(), params.size());
  if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_CCITT_FAX, data, fax.size(), std::free, data) !=
      CAIRO_STATUS_SUCCESS) {
    std::free(data);
    std::free(paramsData);
    throw EImageError(kConvertError);
  }
  if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_CCITT_FAX_PARAMS, paramsData, params.size(), std::free,
                                  paramsData) != CAIRO_STATUS_SUCCESS) {
    std::free(paramsData);
    throw EImageError(kConvertError);
  }
}

// The one-bit page as a one-bit surface that paints black where the page is black, carrying the page's
// Group 4 data for the PDF. cairo keeps a byte's first pixel in its lowest bit on a little-endian machine.
CairoSurfacePtr FaxSurface(FIBITMAP* page) {
  const auto width = FreeImage_GetWidth(page), height = FreeImage_GetHeight(page);
  CairoSurfacePtr surface = NewSurface(CAIRO_FORMAT_A1, static_cast<int>(width), static_cast<int>(height));
  static const std::array<unsigned char, 256> kReversed = ReversedBits();
  constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  const bool invert = ZeroIsBlack(page);
  unsigned char* target = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  std::vector<unsigned char> row((static_cast<std::size_t>(width) + 7) / 8);
  for (unsigned y = 0; y < height; ++y) {
    BlackRow(page, y, invert, row);
    unsigned char* out = target + y * stride;
    for (std::size_t i = 0; i < row.size(); ++i) out[i] = kLittleEndian ? kReversed[row[i]] : row[i];
  }
  cairo_surface_mark_dirty(surface.get());
  AttachFaxData(surface.get(), EncodeFaxG4(page), fmt::format("Columns={} Rows={} K=-1", width, height));
  return surface;
}

// Any other page as an opaque surface, read from the page's own rows; pages of other layouts are
// converted first.
CairoSurfacePtr OpaqueSurface(FIBITMAP* page) {
  const unsigned bpp = FreeImage_GetBPP(page);
  const bool direct = FreeImage_GetImageType(page) == FIT_BITMAP && (bpp == 8 || bpp == 4 || bpp == 24 || bpp == 32);
  BitmapPtr converted(direct ? nullptr : FreeImage_ConvertTo24Bits(page));
  if (!direct && !converted) throw EImageError(kConvertError);
  FIBITMAP* source = direct ? page : converted.get();
  const int width = static_cast<int>(FreeImage_GetWidth(source)), height = static_cast<int>(FreeImage_GetHeight(source));
  CairoSurfacePtr surface = NewSurface(CAIRO_FORMAT_RGB24, width, height);
  const unsigned bits = FreeImage_GetBPP(source);
  std::array<std::uint32_t, 256> colours{};
  if (const RGBQUAD* palette = FreeImage_GetPalette(source); palette != nullptr && bits <= 8)
    for (unsigned i = 0; i < FreeImage_GetColorsUsed(source) && i < colours.size(); ++i)
      colours[i] = std::uint32_t{palette[i].rgbRed} << 16 | std::uint32_t{palette[i].rgbGreen} << 8 | palette[i].rgbBlue;
  else if (bits == 8)  // a grey page without a palette
    for (std::uint32_t i = 0; i < 256; ++i) colours[i] = i << 16 | i << 8 | i;
  unsigned char* target = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const BYTE* in = FreeImage_GetScanLine(source, height - 1 - y);
    auto* out = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * stride);
    if (bits == 8) {
      for (int x = 0; x < width; ++x) out[x] = colours[in[x]];
    } else if (bits == 4) {
      for (int x = 0; x < width; ++x) out[x] = colours[(in[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
    } else if (bits == 24 || !FreeImage_IsTransparent(source)) {
      const int step = static_cast<int>(bits / 8);
      for (int x = 0; x < width; ++x, in += step)
        out[x] = std::uint32_t{in[FI_RGBA_RED]} << 16 | std::uint32_t{in[FI_RGBA_GREEN]} << 8 | in[FI_RGBA_BLUE];
    } else {
      // On white paper, as the sheet shows it.
      const auto over = [](unsigned channel, unsigned alpha) { return (channel * alpha + 255 * (255 - alpha) + 127) / 255; };
      for (int x = 0; x < width; ++x, in += 4) {
        const unsigned alpha = in[FI_RGBA_ALPHA];
        out[x] = over(in[FI_RGBA_RED], alpha) << 16 | over(in[FI_RGBA_GREEN], alpha) << 8 | over(in[FI_RGBA_BLUE], alpha);
      }
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// Maps the page's pixels onto the turned page: the rotation of a surface of `width` x `height` pixels
// counter-clockwise by `angle`, moved back so its corner is at the origin.
cairo_matrix_t Turn(int angle, double width, double height) {
  cairo_matrix_t m;
  switch (angle) {
    case 90: cairo_matrix_init(&m, 0, -1, 1, 0, 0, width); break;
    case 180: cairo_matrix_init(&m, -1, 0, 0, -1, width, height); break;
    case 270: cairo_matrix_init(&m, 0, 1, -1, 0, height, 0); break;
    default: cairo_matrix_init_identity(&m); break;
  }
  return m;
}

// Maps the stored pixels of a page of `width` x `height` onto its upright picture, as the file's
// orientation tag places its first row and column.
cairo_matrix_t Upright(int orientation, double width, double height) {
  cairo_matrix_t m;
  switch (orientation) {
    case ORIENTATION_TOPRIGHT: cairo_matrix_init(&m, -1, 0, 0, 1, width, 0); break;
    case ORIENTATION_BOTRIGHT: cairo_matrix_init(&m, -1, 0, 0, -1, width, height); break;
    case ORIENTATION_BOTLEFT: cairo_matrix_init(&m, 1, 0, 0, -1, 0, height); break;
    case ORIENTATION_LEFTTOP: cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0); break;
    case ORIENTATION_RIGHTTOP: cairo_matrix_init(&m, 0, 1, -1, 0, height, 0); break;
    case ORIENTATION_RIGHTBOT: cairo_matrix_init(&m, 0, -1, -1, 0, height, width); break;
    case ORIENTATION_LEFTBOT: cairo_matrix_init(&m, 0, -1, 1, 0, 0, width); break;
    default: cairo_matrix_init_identity(&m); break;
  }
  return m;
}

// Paints the picture turned into the placement's rectangle, without smoothing.
void Paint(cairo_t* cairo, cairo_surface_t* surface, const TTiffPlacement& placement) {
  const cairo_matrix_t picture = TiffPictureMatrix(placement, cairo_image_surface_get_width(surface),
                                                   cairo_image_surface_get_height(surface));
  cairo_save(cairo);
  cairo_new_path(cairo);
  cairo_rectangle(cairo, placement.Left, placement.Top, placement.Width, placement.Height);
  cairo_clip(cairo);
  cairo_transform(cairo, &picture);
  cairo_set_source_surface(cairo, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
  cairo_paint(cairo);
  cairo_restore(cairo);
}

// The rectangle as the page is stored, before it is set upright and turned, bounded like any picture's:
// a colour or grey page of more pixels is reduced to it.
std::pair<int, int> ReductionBox(const TTiffPlacement& placement) {
  const bool across = placement.Angle == 90 || placement.Angle == 270;
  const auto side = [](double length) { return static_cast<int>(std::min(std::ceil(length), double{kMaxSurfaceSide})); };
  // A page stored on its side is reduced as stored, its rows along the upright picture's columns.
  const bool sideways = across != TiffSidesSwap(placement.Orientation);
  int boxWidth = side(sideways ? placement.Height : placement.Width);
  int boxHeight = side(sideways ? placement.Width : placement.Height);
  const double excess = static_cast<double>(boxWidth) * boxHeight / static_cast<double>(kMaxImagePixels);
  if (excess > 1) {
    const double shrink = std::sqrt(excess);
    boxWidth = std::max(1, static_cast<int>(boxWidth / shrink));
    boxHeight = std::max(1, static_cast<int>(boxHeight / shrink));
  }
  return {boxWidth, boxHeight};
}

}  // namespace

bool TiffPageDrawnWhole(int width, int height, const TTiffPlacement& placement) {
  const auto [boxWidth, boxHeight] = ReductionBox(placement);
  return width <= boxWidth && height <= boxHeight;
}

cairo_matrix_t TiffPictureMatrix(const TTiffPlacement& placement, int width, int height) {
  const bool swap = TiffSidesSwap(placement.Orientation);
  const double uprightWidth = swap ? height : width, uprightHeight = swap ? width : height;
  const bool across = placement.Angle == 90 || placement.Angle == 270;
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, placement.Left, placement.Top);
  cairo_matrix_scale(&m, placement.Width / (across ? uprightHeight : uprightWidth),
                     placement.Height / (across ? uprightWidth : uprightHeight));
  const cairo_matrix_t upright = Upright(placement.Orientation, width, height);
  const cairo_matrix_t turn = Turn(placement.Angle, uprightWidth, uprightHeight);
  cairo_matrix_t turned, result;
  cairo_matrix_multiply(&turned, &upright, &turn);
  cairo_matrix_multiply(&result, &turned, &m);
  return result;
}

std::vector<unsigned char> EncodeFaxG4(FIBITMAP* page) {
  QuietTiffMessages();
  const auto width = FreeImage_GetWidth(page), height = FreeImage_GetHeight(page);
  TMemoryTiff memory;
  const TCHandle<TIFF, TIFFClose> tiff(TIFFClientOpen("page", "w", &memory, TMemoryTiff::Read, TMemoryTiff::Write,
                                                      TMemoryTiff::Seek, TMemoryTiff::Close, TMemoryTiff::Size,
                                                      TMemoryTiff::Map, TMemoryTiff::Unmap));
  if (!tiff) throw EImageError(kConvertError);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // One strip: Group 4 codes each row against the one above, from the first row of a strip on.
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, height);
  const bool invert = ZeroIsBlack(page);
  std::vector<unsigned char> row((static_cast<std::size_t>(width) + 7) / 8);
  for (unsigned y = 0; y < height; ++y) {
    BlackRow(page, y, invert, row);
    if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) != 1) throw EImageError(kConvertError);
  }
  if (TIFFFlushData(tiff.get()) != 1) throw EImageError(kConvertError);
  const std::uint64_t offset = TIFFGetStrileOffset(tiff.get(), 0), count = TIFFGetStrileByteCount(tiff.get(), 0);
  if (count == 0 || offset + count > memory.bytes.size()) throw EImageError(kConvertError);
  return {memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
          memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

CairoSurfacePtr DrawTiffPage(TCanvas& canvas, FIBITMAP* page, const TTiffPlacement& placement) {
  cairo_t* cairo = canvas.Handle();
  if (!cairo) throw Exception("Canvas does not allow drawing");
  if (placement.Width <= 0 || placement.Height <= 0) return {};
  CairoSurfacePtr surface;
  const int width = static_cast<int>(FreeImage_GetWidth(page)), height = static_cast<int>(FreeImage_GetHeight(page));
  // A one-bit page is drawn whole unless cairo cannot hold it; then it is reduced like any other.
  if (FreeImage_GetImageType(page) == FIT_BITMAP && FreeImage_GetBPP(page) == 1 && width <= kMaxSurfaceSide &&
      height <= kMaxSurfaceSide) {
    surface = FaxSurface(page);
  } else {
    if (TiffPageDrawnWhole(width, height, placement)) {
      surface = OpaqueSurface(page);
    } else {
      const auto [boxWidth, boxHeight] = ReductionBox(placement);
      const BitmapPtr reduced(
          FreeImage_Rescale(page, std::min(width, boxWidth), std::min(height, boxHeight), FILTER_BOX));
      if (!reduced) throw EImageError("Could not reduce the image.");
      surface = OpaqueSurface(reduced.get());
    }
  }
  Paint(cairo, surface.get(), placement);
  return surface;
}

std::optional<TStoredFax> StoredFaxHere(TTiffPages& pages, int index, bool check, bool withData) {
  TIFF* t = pages.Select(index);
  std::uint16_t compression = 0, bits = 0, samples = 0, photometric = 0, fillOrder = 0;
  std::uint32_t width = 0, height = 0, options = 0;
  if (TIFFGetField(t, TIFFTAG_COMPRESSION, &compression) != 1 || compression != COMPRESSION_CCITTFAX4 ||
      TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1)
    return std::nullopt;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(t, TIFFTAG_GROUP4OPTIONS, &options);
  // Group 4 codes every row against the one above from the first row of a strip on, so strips cannot
  // be joined into one stream; and the PDF reader takes the first pixel in the highest bit, and no
  // uncompressed runs. The rows may stand any way the orientation tag says: the picture's matrix sets
  // the stored rows upright, as it does for a decoded page.
  if (bits != 1 || samples != 1 || TIFFIsTiled(t) ||
      TIFFNumberOfStrips(t) != 1 || fillOrder != FILLORDER_MSB2LSB || (options & GROUP4OPT_UNCOMPRESSED) != 0 ||
      (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) || width == 0 || height == 0 ||
      width > static_cast<std::uint32_t>(kMaxSurfaceSide) || height > static_cast<std::uint32_t>(kMaxSurfaceSide))
    return std::nullopt;
  const std::uint64_t size = TIFFGetStrileByteCount(t, 0);
  if (size == 0 || size > kMaxTiffPageBytes) return std::nullopt;
  // What is copied as it is stored is not read until it is sent: all of it must be in the file.
  const std::uint64_t offset = TIFFGetStrileOffset(t, 0);
  if (offset > pages.FileSize() || size > pages.FileSize() - offset) throw EImageError(kLoadError);
  if (check) {
    // A decoder that runs out of data or meets a bad code complains, and fills the rest of the page.
    std::vector<unsigned char> scratch(static_cast<std::size_t>(TIFFStripSize64(t)));
    pages.ClearTrouble();
    if (TIFFReadEncodedStrip(t, 0, scratch.data(), static_cast<tmsize_t>(scratch.size())) !=
            static_cast<tmsize_t>(scratch.size()) ||
        pages.Troubled())
      throw EImageError(kLoadError);
  }
  TStoredFax fax;
  if (withData) {
    fax.Data.resize(static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(t, 0, fax.Data.data(), static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size))
      throw EImageError(kLoadError);
  }
  fax.Width = static_cast<int>(width);
  fax.Height = static_cast<int>(height);
  // The coder's white runs are the 0 bits: on a page where 0 is black they are its black.
  fax.BlackIs1 = photometric == PHOTOMETRIC_MINISBLACK;
  return fax;
}

bool TakesFaxData(TCanvas& canvas) {
  cairo_t* cairo = canvas.Handle();
  return cairo != nullptr && cairo_surface_get_type(cairo_get_target(cairo)) == CAIRO_SURFACE_TYPE_PDF;
}

CairoSurfacePtr DrawStoredFax(TCanvas& canvas, const TStoredFax& fax, const TTiffPlacement& placement) {
  cairo_t* cairo = canvas.Handle();
  if (!cairo) throw Exception("Canvas does not allow drawing");
  if (placement.Width <= 0 || placement.Height <= 0) return {};
  // The PDF reads only the data; the surface gives it the picture's size.
  CairoSurfacePtr surface = NewSurface(CAIRO_FORMAT_A1, fax.Width, fax.Height);
  AttachFaxData(surface.get(), fax.Data,
                fmt::format("Columns={} Rows={} K=-1{}", fax.Width, fax.Height, fax.BlackIs1 ? " BlackIs1=true" : ""));
  Paint(cairo, surface.get(), placement);
  return surface;
}

}  // namespace kestrane
