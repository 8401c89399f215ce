#include "server/imaging/ScanToPdf.h"

#include <FreeImage.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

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

// The bitmap as the rows a PDF image holds, top row first: 8-bit grey or 24-bit RGB.
TRawPicture ToPdfRows(FIBITMAP* bitmap) {
  if (!bitmap) throw Exception("The picture could not be read");
  const bool grey = FreeImage_GetColorType(bitmap) == FIC_MINISBLACK;
  const BitmapPtr converted(grey ? FreeImage_ConvertToGreyscale(bitmap) : FreeImage_ConvertTo24Bits(bitmap));
  if (!converted) throw Exception("The picture could not be converted");
  TRawPicture rows;
  rows.Width = static_cast<int>(FreeImage_GetWidth(converted.get()));
  rows.Height = static_cast<int>(FreeImage_GetHeight(converted.get()));
  rows.Channels = grey ? 1 : 3;
  const auto channels = static_cast<unsigned>(rows.Channels);
  rows.Pixels.resize(static_cast<std::size_t>(rows.Width) * static_cast<std::size_t>(rows.Height) * channels);
  std::uint8_t* target = rows.Pixels.data();
  for (int y = 0; y < rows.Height; ++y) {
    const BYTE* source = FreeImage_GetScanLine(converted.get(), rows.Height - 1 - y);
    for (int x = 0; x < rows.Width; ++x, source += channels) {
      if (grey) {
        *target++ = source[0];
      } else {
        *target++ = source[FI_RGBA_RED];
        *target++ = source[FI_RGBA_GREEN];
        *target++ = source[FI_RGBA_BLUE];
      }
    }
  }
  return rows;
}

// libharu deflates an image's rows itself, at its one slow level; the rows are deflated already, so
// the image is made here with no filter of libharu's, and its Filter entry is written by this hook
// (libharu drops any Filter entry of an unfiltered stream before it writes the dictionary).
HPDF_STATUS WriteFlateFilter(HPDF_Dict, HPDF_Stream stream) {
  return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012");
}

// The page's image in the document, holding the deflated rows as they are; null when libharu refuses.
HPDF_Image FlateImage(HPDF_Doc pdf, const TFlatePicture& picture) {
  const HPDF_Image image = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
  if (!image) return nullptr;
  image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
  image->filter = HPDF_STREAM_FILTER_NONE;
  image->write_fn = WriteFlateFilter;
  const bool made =
      HPDF_Dict_AddName(image, "Type", "XObject") == HPDF_OK && HPDF_Dict_AddName(image, "Subtype", "Image") == HPDF_OK &&
      HPDF_Dict_AddName(image, "ColorSpace", picture.Channels == 1 ? "DeviceGray" : "DeviceRGB") == HPDF_OK &&
      HPDF_Dict_AddNumber(image, "Width", picture.Width) == HPDF_OK &&
      HPDF_Dict_AddNumber(image, "Height", picture.Height) == HPDF_OK &&
      HPDF_Dict_AddNumber(image, "BitsPerComponent", 8) == HPDF_OK &&
      HPDF_Stream_Write(image->stream, picture.Deflated.data(), static_cast<HPDF_UINT>(picture.Deflated.size())) ==
          HPDF_OK;
  return made ? image : nullptr;
}

// Adds one page of the picture's size at `dpi` holding it; false when libharu or the page size refuses.
bool AddPage(HPDF_Doc pdf, const TFlatePicture& picture, double dpi) {
  const int width = PageSidePoints(picture.Width, dpi);
  const int height = PageSidePoints(picture.Height, dpi);
  if (width < HPDF_MIN_PAGE_SIZE || width > HPDF_MAX_PAGE_SIZE || height < HPDF_MIN_PAGE_SIZE ||
      height > HPDF_MAX_PAGE_SIZE || picture.Deflated.size() > std::numeric_limits<HPDF_UINT>::max())
    return false;
  const HPDF_Page page = HPDF_AddPage(pdf);
  if (!page) return false;
  const HPDF_Image image = FlateImage(pdf, picture);
  if (!image) return false;
  // The paper keeps the picture's own width and height whichever way it is turned.
  return HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)) == HPDF_OK &&
         HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height)) == HPDF_OK &&
         HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height)) ==
             HPDF_OK;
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
      HPDF_SetInfoDateAttr(pdf.get(), HPDF_INFO_CREATION_DATE, created) != HPDF_OK)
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

TFlatePicture PdfPicture(const TRawPicture& picture, int rotation) {
  if (rotation <= 0) return DeflatePicture(picture);
  const BitmapPtr bitmap = BitmapFromPicture(picture);
  if (!bitmap) throw Exception("The picture could not be read");
  return DeflatePicture(ToPdfRows(RotatedBitmap(bitmap.get(), rotation).get()));
}

TImageBytes ImageToPdf(std::span<const std::uint8_t> picture, double dpi, int rotation, const std::string& title) {
  if (picture.empty()) return {};
  std::vector<TFlatePicture> page;
  try {
    const BitmapPtr bitmap = LoadBitmap(picture);
    if (!bitmap) return {};
    page.push_back(DeflatePicture(ToPdfRows(RotatedBitmap(bitmap.get(), rotation).get())));
  } catch (const Exception&) {
    return {};
  }
  return PagesToPdf(std::move(page), dpi, title);
}

TImageBytes ImagesToPdf(std::span<const TRawPicture> pictures, double dpi, int rotation, const std::string& title) {
  std::vector<TFlatePicture> pages;
  try {
    for (const TRawPicture& picture : pictures) pages.push_back(PdfPicture(picture, rotation));
  } catch (const Exception&) {
    return {};
  }
  return PagesToPdf(std::move(pages), dpi, title);
}

TImageBytes PagesToPdf(std::vector<TRawPicture> pages, double dpi, int rotation, const std::string& title) {
  std::vector<TFlatePicture> deflated;
  try {
    for (TRawPicture& page : pages) {
      deflated.push_back(PdfPicture(page, rotation));
      page = {};
    }
  } catch (const Exception&) {
    return {};
  }
  return PagesToPdf(std::move(deflated), dpi, title);
}

TImageBytes PagesToPdf(std::vector<TFlatePicture> pages, double dpi, const std::string& title) {
  return WritePdf(
      pages.size(),
      [&](HPDF_Doc pdf, std::size_t i) {
        // The document holds its own copy from here on.
        const TFlatePicture page = std::move(pages[i]);
        return AddPage(pdf, page, dpi);
      },
      dpi, title);
}

}  // namespace kestrane
