#pragma once
// Prints the pages of a multi-page TIFF file, one picture page per printer page: turned as asked or
// automatically for landscape pages, at actual size (centred on request) or fitted and centred, in
// grey or colour. Only the page being printed is decoded, and its picture is freed once drawn.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Json.h"
#include "platform/cups/CairoHandles.h"
#include "printing/documents/FileBase.h"
#include "printing/documents/RasterImage.h"

namespace kestrane {

class TTiffPages;

enum TTiffSizing : std::int32_t { tsActualSize = 0, tsFit = 1 };

class TJobFileTIFInfo final : public TJobFileInfoDuplexable {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;

  bool grayscale = false;
  bool auto_rotate = false;
  bool auto_center = false;
  std::uint8_t rotation = 0;  // 0 none, 1 clockwise, 2 half, 3 counter-clockwise
  std::int32_t sizing = tsActualSize;
};

// The description of a TIFF entry with its own keys; the rotation is checked before the sizing.
std::unique_ptr<TJobFileInfo> CreateTiffFileInfo(const Json& entry);
// Registers multi-page TIFF files as file type 8.
void RegisterTiffFileType();

// A page's resolution: an axis without one takes the other's, and a page with neither is a 300 dpi scan.
TImageResolution TiffPageResolution(unsigned dotsPerMetreX, unsigned dotsPerMetreY);

// A decoded page may take this much memory (a colour page of 64 Mi pixels) and have this many pixels, so
// that the copies made to turn and reduce it stay bounded too: a one-bit A3 scan at 600 dpi has 70 Mi.
inline constexpr std::uint64_t kMaxTiffPageBytes = kMaxImagePixels * 4;
inline constexpr std::uint64_t kMaxTiffPagePixels = kMaxImagePixels * 4;

// Whether a page of the TIFF orientation `orientation` stores its rows as the upright picture's columns
// (left-top, right-top, right-bottom, left-bottom), so that the picture stands with its sides swapped.
inline bool TiffSidesSwap(int orientation) { return orientation >= 5 && orientation <= 8; }

struct TTiffPlacementInput {
  // The page as stored: its pixels, its resolution along its rows and columns, and the file's orientation
  // tag, which says where its first row and column stand on the picture an image viewer shows.
  int PixelWidth = 0, PixelHeight = 0;
  TImageResolution Resolution;
  int Orientation = 1;
  // False for a page without a resolution of its own: it is fitted to the area whatever the sizing.
  bool HasResolution = true;
  int XDpi = 0, YDpi = 0;
  double AreaWidth = 0, AreaHeight = 0;  // printer pixels
  int Rotation = 0;
  bool AutoRotate = false, AutoCenter = false;
  std::int32_t Sizing = tsActualSize;
};

struct TTiffPlacement {
  int Angle = 0;  // counter-clockwise degrees, of the upright picture
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Orientation = 1;  // the file's tag: how the stored rows make the upright picture
};

TTiffPlacement PlaceTiffPage(const TTiffPlacementInput& input);

class TFileWTIF final : public TFileBase {
 public:
  // Opens the file at once: a file that is no TIFF fails here with "Could not load TIF file.".
  TFileWTIF(std::string filePath, TPrinter& printer, TJobFileTIFInfo* description);
  ~TFileWTIF() override;

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override { return pageCount_; }

 private:
  // Where page `number` lands, its size in pixels in `width` and `height`; refuses a page that does not
  // exist or is too large to decode.
  TTiffPlacement Place(int number, int& width, int& height);
  // The job of the pages written as a PDF of their own and submitted whole, when the printer takes such
  // a file and every page is a plain picture (TTiffPdfDocument); else none, and nothing was printed.
  std::optional<std::uint32_t> PrintOwnPdf(const TPageList& pages);
  // Decodes the stored data of each of the pages that a PDF takes as it is stored, once, before any
  // page prints: stored data that does not decode fails the job (EImageError) instead of printing a
  // damaged sheet.
  void CheckStoredFax(const TPageList& pages);
  // The surface drawn, which the caller holds until the page is finished.
  CairoSurfacePtr PrintPage(int number);

  TJobFileTIFInfo* info_;
  // The file's pages with their headers, read once, so a page's size is checked before it is decoded and
  // reaching a page does not walk the pages before it.
  std::unique_ptr<TTiffPages> pages_;
  int pageCount_ = 0;
  std::vector<bool> faxChecked_;  // the pages whose stored fax data was decoded whole
};

}  // namespace kestrane
