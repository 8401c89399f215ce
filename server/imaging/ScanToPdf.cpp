#include "server/imaging/ScanToPdf.h"

#include <FreeImage.h>
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "core/AppIdentity.h"
#include "core/ProgramInfo.h"
#include "printing/documents/ImagePdfWriter.h"

namespace kestrane {
namespace {

// The sides a PDF page may have, in points (the format's own limits).
constexpr int kMinPageSide = 3, kMaxPageSide = 14400;

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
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

// Adds one page of the picture's size at `dpi`, the picture filling it; false when the page would be
// larger or smaller than a PDF page may be.
bool AddPage(TImagePdfWriter& pdf, const TFlatePicture& picture, double dpi) {
  const int width = PageSidePoints(picture.Width, dpi);
  const int height = PageSidePoints(picture.Height, dpi);
  if (width < kMinPageSide || width > kMaxPageSide || height < kMinPageSide || height > kMaxPageSide) return false;
  TPdfImage image;
  image.Width = static_cast<std::uint32_t>(picture.Width);
  image.Height = static_cast<std::uint32_t>(picture.Height);
  image.Grey = picture.Channels == 1;
  // The rows are deflated already, and go in as they are.
  image.Filter = "/Filter /FlateDecode";
  // The paper keeps the picture's own width and height whichever way it is turned.
  pdf.AddPage(width, height, fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ\n", width, height), image,
              [&](const TByteSink& out) { out(picture.Deflated.data(), picture.Deflated.size()); });
  return true;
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
  if (pages.empty() || !(dpi > 0)) return {};
  const std::tm now = LocalNow();
  TImageBytes bytes;
  TImagePdfWriter pdf([&bytes](const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
  });
  for (TFlatePicture& page : pages) {
    // The document holds its own copy from here on.
    const TFlatePicture picture = std::move(page);
    if (!AddPage(pdf, picture, dpi)) return {};
  }
  TPdfInformation information;
  information.Title = ScanTitle(title, now);
  information.Author = CompanyName;
  information.Creator = ProductName;
  information.Producer = fmt::sprintf("%s %s", ProductName, GetFileVersion());
  information.Created = now;
  pdf.Finish(information);
  return bytes;
}

}  // namespace kestrane
