#pragma once
// The pages of one TIFF file read with one libtiff handle: every directory is walked once when the file
// opens, so a page is reached by its own offset, whichever page came before, and its header is read
// from the list rather than from the file again. The handle reports whether a read met a problem of
// libtiff's, a warning included: a fax decoder that runs out of data warns and fills the rest with white.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

struct tiff;

namespace kestrane {

struct TTiffPageHeader {
  std::uint64_t Directory = 0;  // the offset of its directory in the file
  std::uint32_t Width = 0, Height = 0;
  std::uint16_t Bits = 0, Samples = 0, Photometric = 0;
  std::uint16_t Orientation = 1;  // where the stored first row and column stand on the upright picture
  // As FreeImage measures a page: 300 dpi for a page without a resolution, which `HasResolution` tells.
  unsigned DotsPerMetreX = 0, DotsPerMetreY = 0;
  bool HasResolution = false;
};

class TTiffPages {
 public:
  // Throws EImageError "Could not load TIF file." for a file that is no TIFF or has no page.
  explicit TTiffPages(const std::string& path);
  ~TTiffPages();
  TTiffPages(const TTiffPages&) = delete;
  TTiffPages& operator=(const TTiffPages&) = delete;

  int Count() const { return static_cast<int>(headers_.size()); }
  const TTiffPageHeader& Header(int index) const { return headers_.at(static_cast<std::size_t>(index)); }
  std::uintmax_t FileSize() const { return fileSize_; }

  // The handle with page `index`'s directory current; EImageError "Could not load TIF file." when it
  // cannot be read.
  tiff* Select(int index);

  // Forgets the problems met so far, so that the next Troubled says whether one read met any.
  void ClearTrouble() { troubled_ = false; }
  bool Troubled() const { return troubled_; }

 private:
  static int Trouble(tiff* file, void* self, const char* module, const char* format, va_list arguments);

  tiff* tiff_ = nullptr;
  std::uintmax_t fileSize_ = 0;
  int current_ = 0;
  bool troubled_ = false;
  std::vector<TTiffPageHeader> headers_;
};

}  // namespace kestrane
