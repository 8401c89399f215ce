// The libraries opened on first use: not mapped until called, then called with what was passed (the
// variable arguments of libtiff included), and a library that cannot be opened fails the call, naming it.

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/LazyLibrary.h"
#include "support/Mapped.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Mapped;

// This test must run before anything in the process calls FreeImage. Its first assertion checks
// that nothing has mapped the library yet.
TEST(LazyImports, APictureLibraryIsMappedOnlyOnceCalled) {
  ASSERT_FALSE(Mapped("libfreeimage")) << "mapped before any picture";
  // Any call maps the library; this one only looks up a format from a file name.
  EXPECT_EQ(FreeImage_GetFIFFromFilename("scan.png"), FIF_PNG);
  EXPECT_TRUE(Mapped("libfreeimage"));
}

// TIFFSetField and TIFFGetField take variable arguments whose types depend on the tag. A faulty
// pass-through would therefore show up as wrong values read back.
TEST(LazyImports, TiffFieldsPassThroughTheirVariableArguments) {
  test::TempDir dir;
  const std::string path = (dir.path() / "page.tif").string();
  {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 7u));
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3u));
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8));
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1));
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 150.5));  // a double among the integers
    std::vector<std::uint8_t> row(7, 0x80);
    for (std::uint32_t y = 0; y < 3; ++y) ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    TIFFClose(tiff);
  }
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  std::uint32_t width = 0, height = 0;
  // libtiff hands the resolution back as a float, so 150.5 set as a double must come back as
  // 150.5f.
  float resolution = 0;
  std::uint16_t compression = 0;
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution));
  // No compression was set, so the defaulted getter must report none.
  EXPECT_TRUE(TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression));
  TIFFClose(tiff);
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 3u);
  EXPECT_FLOAT_EQ(resolution, 150.5f);
  EXPECT_EQ(compression, COMPRESSION_NONE);
}

// Both failures raise ELibraryNotLoaded. The message is checked only as a prefix, because the
// loader's own error text follows it.
TEST(LazyImports, AMissingLibraryOrFunctionFailsTheCallNamingIt) {
  struct TCase {
    TLazyLibrary library;
    const char* symbol;
    const char* message;
  };
  // One library does not exist; the other is a real libtiff asked for a function it does not have.
  const TCase cases[] = {
      {TLazyLibrary("libkestrane-not-here.so.1", "Pictures"), "FreeImage_Load",
       "Pictures need libkestrane-not-here.so.1, which cannot be loaded: "},
      {TLazyLibrary("libtiff.so.6", "TIFF files"), "TIFFNoSuchCall", "libtiff.so.6 lacks TIFFNoSuchCall"},
  };
  for (const TCase& entry : cases) {
    try {
      entry.library.Symbol(entry.symbol);
      ADD_FAILURE() << entry.symbol << " was found";
    } catch (const ELibraryNotLoaded& error) {
      EXPECT_EQ(std::string(error.what()).rfind(entry.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace kestrane
