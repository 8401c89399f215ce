/*
 * Re-encodes pictures through FreeImage. Each entry point gets a bitmap, either decoded from bytes
 * by LoadBitmap or built from a raw picture by BitmapFromPicture, passes it through
 * TurnedAndReduced, and writes it with SaveBitmap. ImagesToTiff instead appends each prepared page
 * to a multi-page bitmap backed by a temporary file, then saves that bitmap to memory. A null
 * bitmap at any step comes out as empty bytes.
 */
#include "server/imaging/ImageConversion.h"

#include <FreeImage.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/DataFolders.h"
#include "core/UniqueName.h"

namespace kestrane {
namespace {

// FreeImage reads a JPEG quality from the low bits of the flags; the higher bits choose other modes.
constexpr int kMaxJpegQuality = 100;

// A file that goes when the call ends, whatever way it ends.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  // The error_code overload is used so that a missing file or a failed removal cannot throw from a
  // destructor.
  ~TTemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A multi-page bitmap closed (and with it written to its file) before that file is removed.
class TMultiPage {
 public:
  // FreeImage picks the format from the path's extension and creates a new, writable file. On
  // failure the bitmap is null, and callers check Get().
  TMultiPage(const std::filesystem::path& path, int flags)
      : bitmap_(FreeImage_OpenMultiBitmap(FreeImage_GetFIFFromFilename(path.c_str()), path.c_str(), TRUE, FALSE,
                                          FALSE, flags)),
        flags_(flags) {}
  // Closing with the same flags writes the pages to the file. This is skipped when opening failed.
  ~TMultiPage() {
    if (bitmap_) FreeImage_CloseMultiBitmap(bitmap_, flags_);
  }
  TMultiPage(const TMultiPage&) = delete;
  TMultiPage& operator=(const TMultiPage&) = delete;
  FIMULTIBITMAP* Get() const { return bitmap_; }

 private:
  FIMULTIBITMAP* bitmap_;
  int flags_;
};

// Turned and reduced as asked; a step with nothing to do keeps the bitmap rather than copying it.
BitmapPtr TurnedAndReduced(BitmapPtr bitmap, int dither, int threshold, int rotation) {
  // Each step runs only when asked: rotation 0 and dither -1 leave the bitmap untouched. A null
  // result from one step skips the next one.
  if (bitmap && rotation > 0) bitmap = RotatedBitmap(bitmap.get(), rotation);
  if (bitmap && dither >= 0) bitmap = BlackAndWhite(bitmap.get(), dither, threshold);
  return bitmap;
}

}  // namespace

TImageBytes EncodePicture(const TRawPicture& picture, int format, int qualityOrFlags) {
  const BitmapPtr bitmap = BitmapFromPicture(picture);
  // The clamp applies only to JPEG, so PNG flags pass unchanged; for example, 150 becomes 100 and
  // -5 becomes 0.
  if (format == FIF_JPEG) qualityOrFlags = std::clamp(qualityOrFlags, 0, kMaxJpegQuality);
  return SaveBitmap(bitmap.get(), format, qualityOrFlags);
}

TImageBytes ConvertImage(std::span<const std::uint8_t> picture, int format, int dither, int threshold, int rotation,
                         int flags) {
  const BitmapPtr converted = TurnedAndReduced(LoadBitmap(picture), dither, threshold, rotation);
  return SaveBitmap(converted.get(), format, flags);
}

TImageBytes ConvertPicture(const TRawPicture& picture, int format, int dither, int threshold, int rotation,
                           int flags) {
  const BitmapPtr converted = TurnedAndReduced(BitmapFromPicture(picture), dither, threshold, rotation);
  return SaveBitmap(converted.get(), format, flags);
}

TImageBytes ImagesToTiff(std::span<const TRawPicture> pictures, int format, int dither, int threshold, int rotation,
                         int flags) {
  // With no pictures, neither FreeImage nor the disk is touched.
  if (pictures.empty()) return {};
  QuietTiffMessages();
  // `file` is declared before `pages`, so `pages` is destroyed and closed first, and only then is
  // its file removed. This holds on every return below.
  const TTemporaryFile file(GetPrivateTempFolder() / (GetUniqueName("") + ".tiff"));
  const TMultiPage pages(file.Path(), flags);
  if (!pages.Get()) return {};
  for (const TRawPicture& picture : pictures) {
    const BitmapPtr page = TurnedAndReduced(BitmapFromPicture(picture), dither, threshold, rotation);
    // One failed page makes the whole result empty.
    if (!page) return {};
    FreeImage_AppendPage(pages.Get(), page.get());
  }
  const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
  if (!FreeImage_FIFSupportsWriting(fif)) return {};
  const MemoryPtr memory(FreeImage_OpenMemory());
  // The whole multi-page bitmap is saved in `format`, with the same flags it was opened with.
  if (!memory || !FreeImage_SaveMultiBitmapToMemory(fif, pages.Get(), memory.get(), flags)) return {};
  return MemoryBytes(memory.get());
}

TImageBytes GreyscaleImage(std::span<const std::uint8_t> picture, int format, int flags) {
  const BitmapPtr loaded = LoadBitmap(picture);
  if (!loaded) return {};
  // A failed conversion gives null, which SaveBitmap turns into empty bytes.
  const BitmapPtr grey(FreeImage_ConvertToGreyscale(loaded.get()));
  if (format == FIF_JPEG) flags = std::clamp(flags, 0, kMaxJpegQuality);
  return SaveBitmap(grey.get(), format, flags);
}

}  // namespace kestrane
