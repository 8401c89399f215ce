#include "printing/documents/TiffPdfDocument.h"

#include <cairo.h>
#include <fmt/format.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/cups/CupsDeviceContext.h"
#include "printing/documents/RasterImage.h"
#include "printing/documents/TiffPagePicture.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

constexpr const char* kUnreadable = "Could not load TIF file.";
constexpr std::size_t kDeflateChunk = std::size_t{1} << 20;
std::string Concat(const cairo_matrix_t& m) {
  return fmt::format("{} {} {} {} {} {} cm\n", PdfNumber(m.xx), PdfNumber(m.yx), PdfNumber(m.xy), PdfNumber(m.yy),
                     PdfNumber(m.x0), PdfNumber(m.y0));
}

// Printer pixels to the PDF page's points, as the device context sets up its cairo context for a page,
// followed by the turn to the PDF's upward y that cairo's PDF surface puts first on each page.
cairo_matrix_t PrinterToPdf(const DeviceMode& mode, const TPageGeometry& g) {
  const cairo_matrix_t device = PrinterPageMatrix(mode, g);
  cairo_matrix_t upward, result;
  cairo_matrix_init(&upward, 1, 0, 0, -1, 0, g.HeightPoints);
  cairo_matrix_multiply(&result, &device, &upward);
  return result;
}

// An image's unit square to its pixels, top row first, then on to the printer's pixels.
cairo_matrix_t ImageToPrinter(const TTiffPlacement& placement, std::uint32_t width, std::uint32_t height) {
  cairo_matrix_t square, result;
  cairo_matrix_init(&square, width, 0, 0, -static_cast<double>(height), 0, height);
  const cairo_matrix_t picture = TiffPictureMatrix(placement, static_cast<int>(width), static_cast<int>(height));
  cairo_matrix_multiply(&result, &square, &picture);
  return result;
}

class TDeflater {
 public:
  TDeflater() {
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) throw EImageError("Could not convert the image.");
  }
  ~TDeflater() { deflateEnd(&stream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream stream{};
};

}  // namespace

TTiffPdfDocument::TTiffPdfDocument(TTiffPages& pages, const DeviceMode& mode) : file_(pages), mode_(mode) {}

void TTiffPdfDocument::Begin(TByteSink sink) { writer_.emplace(std::move(sink)); }

bool TTiffPdfDocument::Takes(int index, int width, int height, const TTiffPlacement& placement) {
  if (index < 0 || index >= file_.Count()) return false;
  // A fax page the PDF takes as it is stored: the canvas copies it too, whatever its size.
  if (const auto fax = StoredFaxHere(file_, index, false, false)) return fax->Width == width && fax->Height == height;
  TIFF* t = file_.Select(index);
  if (TIFFIsTiled(t)) return false;
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, compression = 0, format = 0;
  std::uint32_t storedWidth = 0, storedHeight = 0;
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &storedWidth) != 1 ||
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &storedHeight) != 1)
    return false;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  // Grey with 0 black and RGB are the samples the canvas is given; any other picture (a palette, white
  // as 0, alpha, CMYK, 16 bits) is converted by FreeImage first and stays on the canvas. So do codings
  // FreeImage undoes its own way (JPEG's colour conversion).
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
  const bool coding = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                      compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
                      compression == COMPRESSION_PACKBITS;
  // The file's directory must be the page FreeImage measured for the placement.
  if (!(grey || rgb) || !coding || bits != 8 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
      storedWidth != static_cast<std::uint32_t>(width) ||
      storedHeight != static_cast<std::uint32_t>(height))
    return false;
  const std::uint64_t stripSize = TIFFStripSize64(t);
  const bool taken = stripSize > 0 && stripSize <= kMaxTiffPageBytes && TiffPageDrawnWhole(width, height, placement);
  decodes_ = decodes_ || taken;
  return taken;
}

void TTiffPdfDocument::AddPage(int index, const TTiffPlacement& placement) {
  // Its fax data was decoded when it was taken.
  const std::optional<TStoredFax> fax = StoredFaxHere(file_, index, false, true);
  const TTiffPageHeader& header = file_.Header(index);
  const TPageGeometry g = PageGeometry(mode_);
  if (placement.Width <= 0 || placement.Height <= 0) {
    writer_->AddPage(g.WidthPoints, g.HeightPoints, "", std::nullopt, {});
    return;
  }
  // Clipped to the printable area, as every page of the device context is, and to the placement.
  const std::string content = "q\n" + Concat(PrinterToPdf(mode_, g)) +
                              fmt::format("0 0 {} {} re W n\n", g.HorzRes, g.VertRes) +
                              fmt::format("{} {} {} {} re W n\n", placement.Left, placement.Top, placement.Width,
                                          placement.Height) +
                              Concat(ImageToPrinter(placement, header.Width, header.Height)) + "/Im0 Do\nQ\n";
  TPdfImage image;
  image.Width = header.Width;
  image.Height = header.Height;
  image.Grey = fax || header.Samples == 1;
  if (fax) {
    image.BitsPerComponent = 1;
    image.Filter = fmt::format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} /Rows {}{} >>", fax->Width,
                               fax->Height, fax->BlackIs1 ? " /BlackIs1 true" : "");
    writer_->AddPage(g.WidthPoints, g.HeightPoints, content, image,
                     [&](const TByteSink& out) { out(fax->Data.data(), fax->Data.size()); });
    return;
  }
  image.Filter = "/Filter /FlateDecode";
  writer_->AddPage(g.WidthPoints, g.HeightPoints, content, image,
                   [&](const TByteSink& out) { DeflateStrips(index, out); });
}

void TTiffPdfDocument::DeflateStrips(int index, const TByteSink& out) {
  TIFF* t = file_.Select(index);
  file_.ClearTrouble();
  const TTiffPageHeader& header = file_.Header(index);
  TDeflater deflater;
  z_stream& zs = deflater.stream;
  deflated_.resize(kDeflateChunk);
  const auto drain = [&](int flush) {
    int status = Z_OK;
    do {
      zs.next_out = deflated_.data();
      zs.avail_out = static_cast<uInt>(deflated_.size());
      status = deflate(&zs, flush);
      if (status == Z_STREAM_ERROR) throw EImageError("Could not convert the image.");
      out(deflated_.data(), deflated_.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  const std::uint64_t rowBytes = std::uint64_t{header.Width} * header.Samples;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, header.Height);
  strip_.resize(static_cast<std::size_t>(TIFFStripSize64(t)));
  std::uint32_t row = 0;
  for (tstrip_t strip = 0; row < header.Height; ++strip, row += rowsPerStrip) {
    const std::uint64_t bytes = std::min<std::uint64_t>(rowsPerStrip, header.Height - row) * rowBytes;
    if (bytes > strip_.size() ||
        TIFFReadEncodedStrip(t, strip, strip_.data(), static_cast<tmsize_t>(bytes)) != static_cast<tmsize_t>(bytes) ||
        file_.Troubled())
      throw EImageError(kUnreadable);
    zs.next_in = strip_.data();
    zs.avail_in = static_cast<uInt>(bytes);
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
}

void TTiffPdfDocument::Finish() { writer_->Finish(); }

}  // namespace kestrane
