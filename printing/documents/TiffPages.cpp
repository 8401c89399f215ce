#include "printing/documents/TiffPages.h"

#include <tiffio.h>

#include <filesystem>
#include <memory>

#include "printing/documents/RasterImage.h"

namespace kestrane {
namespace {

constexpr const char* kTiffPagesError = "Could not load TIF file.";
constexpr double kMetresPerInch = 0.0254;
constexpr unsigned kFreeImageDotsPerMetre = 2835;  // what FreeImage gives a page it cannot measure

using TOptionsPtr = std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)>;

// The resolution FreeImage gives the page: a unit of none with both axes given is taken as inches.
void ReadResolution(TIFF* t, TTiffPageHeader& header) {
  float x = 0, y = 0;
  const bool hasX = TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0;
  const bool hasY = TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1 && y > 0;
  header.HasResolution = hasX || hasY;
  if (!hasX) x = 300;
  if (!hasY) y = 300;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_NONE && x > 0 && y > 0) unit = RESUNIT_INCH;
  header.DotsPerMetreX = header.DotsPerMetreY = kFreeImageDotsPerMetre;
  if (unit == RESUNIT_INCH) {
    header.DotsPerMetreX = static_cast<unsigned>(x / kMetresPerInch + 0.5);
    header.DotsPerMetreY = static_cast<unsigned>(y / kMetresPerInch + 0.5);
  } else if (unit == RESUNIT_CENTIMETER) {
    header.DotsPerMetreX = static_cast<unsigned>(x * 100.0 + 0.5);
    header.DotsPerMetreY = static_cast<unsigned>(y * 100.0 + 0.5);
  }
}

TTiffPageHeader ReadPageHeader(TIFF* t) {
  TTiffPageHeader header;
  header.Directory = TIFFCurrentDirOffset(t);
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &header.Width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &header.Height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &header.Bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &header.Samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &header.Photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &header.Orientation);
  ReadResolution(t, header);
  return header;
}

}  // namespace

TTiffPages::TTiffPages(const std::string& path) {
  QuietTiffMessages();
  std::error_code error;
  fileSize_ = std::filesystem::file_size(path, error);
  if (error) throw EImageError(kTiffPagesError);
  const TOptionsPtr options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) throw EImageError(kTiffPagesError);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Trouble, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Trouble, this);
  tiff_ = TIFFOpenExt(path.c_str(), "r", options.get());
  if (tiff_ == nullptr) throw EImageError(kTiffPagesError);
  // A directory that cannot be read ends the pages, as it ends them for every reader that walks the list.
  do headers_.push_back(ReadPageHeader(tiff_));
  while (TIFFReadDirectory(tiff_) == 1);
  // The walk ends on a directory that may not have been read whole: the first page asked for is read afresh.
  current_ = -1;
  if (headers_.front().Width == 0 || headers_.front().Height == 0) {
    TIFFClose(tiff_);
    throw EImageError(kTiffPagesError);
  }
}

TTiffPages::~TTiffPages() { TIFFClose(tiff_); }

TIFF* TTiffPages::Select(int index) {
  if (index < 0 || index >= Count()) throw EImageError(kTiffPagesError);
  if (index != current_) {
    // Reached by its offset: setting a directory by number walks the list from the first page.
    current_ = -1;
    if (TIFFSetSubDirectory(tiff_, Header(index).Directory) != 1) throw EImageError(kTiffPagesError);
    current_ = index;
  }
  return tiff_;
}

int TTiffPages::Trouble(TIFF*, void* self, const char*, const char*, va_list) {
  static_cast<TTiffPages*>(self)->troubled_ = true;
  return 1;  // handled: nothing goes to the process's handlers
}

}  // namespace kestrane
