#include "server/ScanToPdf.h"

#include <FreeImage.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "core/AppIdentity.h"
#include "core/ProgramInfo.h"

namespace kestrane {
namespace {

using DocPtr = TCHandle<std::remove_pointer_t<HPDF_Doc>, HPDF_Free>;

// libharu reports failures through its handler and then through return values; the values are what
// is checked, so the handler only has to exist (without one it prints to stderr).
void IgnoreHpdfError(HPDF_STATUS, HPDF_STATUS, void*) {}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

HPDF_Date PdfDate(const std::tm& when) {
  HPDF_Date date{};
  date.year = when.tm_year + 1900;
  date.month = when.tm_mon + 1;
  date.day = when.tm_mday;
  date.hour = when.tm_hour;
  date.minutes = when.tm_min;
  date.seconds = std::min(when.tm_sec, 59);  // libharu refuses a leap second
  const long offset = when.tm_gmtoff;
  date.ind = offset == 0 ? 'Z' : offset > 0 ? '+' : '-';
  date.off_hour = static_cast<HPDF_INT>(std::labs(offset) / 3600);
  date.off_minutes = static_cast<HPDF_INT>(std::labs(offset) % 3600 / 60);
  return date;
}

// The picture as raw rows that libharu takes directly: 8-bit grey or 24-bit RGB, top row first.
struct TPdfPixels {
  unsigned Width = 0;
  unsigned Height = 0;
  bool Grey = false;
  std::vector<HPDF_BYTE> Rows;
};

bool ToPdfPixels(FIBITMAP* bitmap, TPdfPixels& pixels) {
  if (!bitmap) return false;
  const bool grey = FreeImage_GetColorType(bitmap) == FIC_MINISBLACK;
  const BitmapPtr converted(grey ? FreeImage_ConvertToGreyscale(bitmap) : FreeImage_ConvertTo24Bits(bitmap));
  if (!converted) return false;
  pixels.Width = FreeImage_GetWidth(converted.get());
  pixels.Height = FreeImage_GetHeight(converted.get());
  pixels.Grey = grey;
  const unsigned channels = grey ? 1 : 3;
  pixels.Rows.resize(std::size_t{pixels.Width} * pixels.Height * channels);
  HPDF_BYTE* target = pixels.Rows.data();
  for (unsigned y = 0; y < pixels.Height; ++y) {
    const BYTE* source = FreeImage_GetScanLine(converted.get(), static_cast<int>(pixels.Height - 1 - y));
    for (unsigned x = 0; x < pixels.Width; ++x, source += channels) {
      if (grey) {
        *target++ = source[0];
      } else {
        *target++ = source[FI_RGBA_RED];
        *target++ = source[FI_RGBA_GREEN];
        *target++ = source[FI_RGBA_BLUE];
      }
    }
  }
  return true;
}

// Adds one page of the picture's size at `dpi` and draws what `load` puts into the document there;
// false when libharu or the page size refuses it.
bool AddPage(HPDF_Doc pdf, unsigned pixelsWide, unsigned pixelsHigh, double dpi,
             const std::function<HPDF_Image()>& load) {
  const int width = PageSidePoints(static_cast<int>(pixelsWide), dpi);
  const int height = PageSidePoints(static_cast<int>(pixelsHigh), dpi);
  if (width < HPDF_MIN_PAGE_SIZE || width > HPDF_MAX_PAGE_SIZE || height < HPDF_MIN_PAGE_SIZE ||
      height > HPDF_MAX_PAGE_SIZE)
    return false;
  const HPDF_Page page = HPDF_AddPage(pdf);
  if (!page) return false;
  const HPDF_Image image = load();
  if (!image) return false;
  // The paper keeps the picture's own width and height whichever way it is turned.
  return HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)) == HPDF_OK &&
         HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height)) == HPDF_OK &&
         HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height)) ==
             HPDF_OK;
}

// Adds one page holding the bitmap.
bool AddPicturePage(HPDF_Doc pdf, FIBITMAP* bitmap, double dpi, int rotation) {
  const BitmapPtr turned = RotatedBitmap(bitmap, rotation);
  TPdfPixels pixels;
  if (!ToPdfPixels(turned.get(), pixels)) return false;
  return AddPage(pdf, pixels.Width, pixels.Height, dpi, [&] {
    return HPDF_LoadRawImageFromMem(pdf, pixels.Rows.data(), pixels.Width, pixels.Height,
                                    pixels.Grey ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB, 8);
  });
}

// Adds one page holding the device's picture. Its rows are already what libharu takes, so an unturned
// page goes in as it is; only a page to be turned passes through FreeImage.
bool AddRawPage(HPDF_Doc pdf, const TRawPicture& picture, double dpi, int rotation) {
  if (!picture.Valid()) return false;
  if (rotation > 0) {
    const BitmapPtr bitmap = BitmapFromPicture(picture);
    return bitmap && AddPicturePage(pdf, bitmap.get(), dpi, rotation);
  }
  const auto width = static_cast<unsigned>(picture.Width), height = static_cast<unsigned>(picture.Height);
  return AddPage(pdf, width, height, dpi, [&] {
    return HPDF_LoadRawImageFromMem(pdf, picture.Pixels.data(), width, height,
                                    picture.Channels == 1 ? HPDF_CS_DEVICE_GRAY : HPDF_CS_DEVICE_RGB, 8);
  });
}

// A document of `count` pages, page i added by addPage(pdf, i).
TImageBytes WritePdf(std::size_t count, const std::function<bool(HPDF_Doc, std::size_t)>& addPage, double dpi,
                     const std::string& title) {
  if (count == 0 || !(dpi > 0)) return {};
  const std::tm now = LocalNow();
  const DocPtr pdf(HPDF_New(IgnoreHpdfError, nullptr));
  if (!pdf) return {};
  const HPDF_Date created = PdfDate(now);
  const std::string producer = fmt::sprintf("%s %s", ProductName, GetFileVersion());
  // Titles come from pages in UTF-8; written as such they read back as other letters, so the document
  // information is written in UTF-16 (libharu does that for its UTF-8 encoder).
  if (HPDF_UseUTFEncodings(pdf.get()) != HPDF_OK || HPDF_SetCurrentEncoder(pdf.get(), "UTF-8") != HPDF_OK) return {};
  if (HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, ScanTitle(title, now).c_str()) != HPDF_OK ||
      HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_AUTHOR, CompanyName.c_str()) != HPDF_OK ||
      HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_PRODUCER, producer.c_str()) != HPDF_OK ||
      HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_CREATOR, ProductName.c_str()) != HPDF_OK ||
      HPDF_SetInfoDateAttr(pdf.get(), HPDF_INFO_CREATION_DATE, created) != HPDF_OK ||
      HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_IMAGE) != HPDF_OK)
    return {};
  for (std::size_t i = 0; i < count; ++i)
    if (!addPage(pdf.get(), i)) return {};
  if (HPDF_SaveToStream(pdf.get()) != HPDF_OK) return {};
  TImageBytes bytes(HPDF_GetStreamSize(pdf.get()));
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  if (bytes.empty()) return {};
  const HPDF_STATUS read = HPDF_ReadFromStream(pdf.get(), bytes.data(), &size);
  if (read != HPDF_OK && read != HPDF_STREAM_EOF) return {};
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::string ScanTitle(const std::string& title, const std::tm& now) {
  if (!title.empty()) return title;
  return fmt::sprintf("Scan-%s", fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", now.tm_year + 1900,
                                             now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec));
}

int PageSidePoints(int pixels, double dpi) {
  const double points = std::nearbyint(static_cast<double>(pixels) / dpi * 72);
  // Far beyond any page: held where the conversion to int stays defined, and refused by the caller.
  constexpr double kBeyond = 1e9;
  return static_cast<int>(std::clamp(points, -kBeyond, kBeyond));
}

TImageBytes ImageToPdf(std::span<const std::uint8_t> picture, double dpi, int rotation, const std::string& title) {
  if (picture.empty()) return {};
  return WritePdf(
      1,
      [&](HPDF_Doc pdf, std::size_t) {
        const BitmapPtr bitmap = LoadBitmap(picture);
        return bitmap && AddPicturePage(pdf, bitmap.get(), dpi, rotation);
      },
      dpi, title);
}

TImageBytes ImagesToPdf(std::span<const TRawPicture> pictures, double dpi, int rotation, const std::string& title) {
  return WritePdf(
      pictures.size(), [&](HPDF_Doc pdf, std::size_t i) { return AddRawPage(pdf, pictures[i], dpi, rotation); }, dpi,
      title);
}

TImageBytes PagesToPdf(std::vector<TRawPicture> pages, double dpi, int rotation, const std::string& title) {
  return WritePdf(
      pages.size(),
      [&](HPDF_Doc pdf, std::size_t i) {
        // The document holds its own copy from here on.
        const TRawPicture page = std::move(pages[i]);
        return AddRawPage(pdf, page, dpi, rotation);
      },
      dpi, title);
}

}  // namespace kestrane
