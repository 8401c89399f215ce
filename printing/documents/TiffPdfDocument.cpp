#include "printing/documents/TiffPdfDocument.h"

#include <cairo.h>
#include <fmt/format.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "printing/documents/RasterImage.h"
#include "printing/documents/TiffPagePicture.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

constexpr const char* kUnreadable = "Could not load TIF file.";
constexpr std::size_t kDeflateChunk = std::size_t{1} << 20;
constexpr int kPagesObject = 2;  // written last, once every page is known

// A PDF number: fixed point, no exponent, no trailing zeros.
std::string Number(double value) {
  std::string text = fmt::format("{:.6f}", std::abs(value) < 5e-7 ? 0.0 : value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string Concat(const cairo_matrix_t& m) {
  return fmt::format("{} {} {} {} {} {} cm\n", Number(m.xx), Number(m.yx), Number(m.xy), Number(m.yy), Number(m.x0),
                     Number(m.y0));
}

// Printer pixels to the PDF page's points, as the device context sets up its cairo context for a page,
// followed by the turn to the PDF's upward y that cairo's PDF surface puts first on each page.
cairo_matrix_t PrinterToPdf(const DeviceMode& mode, const TPageGeometry& g) {
  cairo_matrix_t device;
  cairo_matrix_init_scale(&device, 72.0 / mode.XDpi, 72.0 / mode.YDpi);
  if (g.Reversed) {
    cairo_matrix_translate(&device, g.PhysicalWidth, g.PhysicalHeight);
    cairo_matrix_rotate(&device, M_PI);
  }
  cairo_matrix_translate(&device, g.OffsetX, g.OffsetY);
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

void TTiffPdfDocument::Begin(TByteSink sink) {
  sink_ = std::move(sink);
  Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  BeginObject();
  Write(fmt::format("<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", kPagesObject));
  offsets_.push_back(0);
}

bool TTiffPdfDocument::Takes(int index, int width, int height, const TTiffPlacement& placement) {
  if (index < 0 || index >= file_.Count()) return false;
  // A fax page the PDF takes as it is stored: the canvas copies it too, whatever its size.
  if (const auto fax = StoredFaxHere(file_, index, false, false)) return fax->Width == width && fax->Height == height;
  TIFF* t = file_.Select(index);
  if (TIFFIsTiled(t)) return false;
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, orientation = 0, compression = 0, format = 0;
  std::uint32_t storedWidth = 0, storedHeight = 0;
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &storedWidth) != 1 ||
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &storedHeight) != 1)
    return false;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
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
      orientation != ORIENTATION_TOPLEFT || storedWidth != static_cast<std::uint32_t>(width) ||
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
  const std::uint32_t width = header.Width, height = header.Height;
  const std::uint16_t samples = header.Samples;
  const TPageGeometry g = PageGeometry(mode_);
  const bool drawn = placement.Width > 0 && placement.Height > 0;
  const int page = BeginObject();
  pages_.push_back(page);
  const int contents = page + 1, image = page + 2;
  Write(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R /Resources << {}>> >>\n"
                    "endobj\n",
                    kPagesObject, Number(g.WidthPoints), Number(g.HeightPoints), contents,
                    drawn ? fmt::format("/XObject << /Im0 {} 0 R >> ", image) : ""));
  std::string content;
  if (drawn) {
    // Clipped to the printable area, as every page of the device context is, and to the placement.
    content = "q\n" + Concat(PrinterToPdf(mode_, g)) + fmt::format("0 0 {} {} re W n\n", g.HorzRes, g.VertRes) +
              fmt::format("{} {} {} {} re W n\n", placement.Left, placement.Top, placement.Width, placement.Height) +
              Concat(ImageToPrinter(placement, width, height)) + "/Im0 Do\nQ\n";
  }
  BeginObject();
  Write(fmt::format("<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content));
  if (!drawn) return;
  if (fax) {
    WriteFax(*fax);
  } else {
    WriteImage(index, width, height, samples);
  }
}

void TTiffPdfDocument::WriteFax(const TStoredFax& fax) {
  BeginObject();
  Write(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 1 "
                    "/Interpolate false /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns {} /Rows {}{} >> "
                    "/Length {} >>\nstream\n",
                    fax.Width, fax.Height, fax.Width, fax.Height, fax.BlackIs1 ? " /BlackIs1 true" : "",
                    fax.Data.size()));
  Write(fax.Data.data(), fax.Data.size());
  Write("\nendstream\nendobj\n");
}

void TTiffPdfDocument::WriteImage(int index, std::uint32_t width, std::uint32_t height, int samples) {
  TIFF* t = file_.Select(index);
  file_.ClearTrouble();
  const int image = BeginObject();
  Write(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} /BitsPerComponent 8 "
                    "/Interpolate false /Filter /FlateDecode /Length {} 0 R >>\nstream\n",
                    width, height, samples == 1 ? "DeviceGray" : "DeviceRGB", image + 1));
  const std::uint64_t start = written_;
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
      Write(deflated_.data(), deflated_.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  const std::uint64_t rowBytes = std::uint64_t{width} * static_cast<std::uint64_t>(samples);
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
  strip_.resize(static_cast<std::size_t>(TIFFStripSize64(t)));
  std::uint32_t row = 0;
  for (tstrip_t strip = 0; row < height; ++strip, row += rowsPerStrip) {
    const std::uint64_t bytes = std::min<std::uint64_t>(rowsPerStrip, height - row) * rowBytes;
    if (bytes > strip_.size() ||
        TIFFReadEncodedStrip(t, strip, strip_.data(), static_cast<tmsize_t>(bytes)) != static_cast<tmsize_t>(bytes) ||
        file_.Troubled())
      throw EImageError(kUnreadable);
    zs.next_in = strip_.data();
    zs.avail_in = static_cast<uInt>(bytes);
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  const std::uint64_t length = written_ - start;
  Write("\nendstream\nendobj\n");
  BeginObject();
  Write(fmt::format("{}\nendobj\n", length));
}

void TTiffPdfDocument::Finish() {
  offsets_[kPagesObject - 1] = written_;
  std::string kids;
  for (const int page : pages_) kids += fmt::format("{} 0 R ", page);
  Write(fmt::format("{} 0 obj\n<< /Type /Pages /Kids [ {}] /Count {} >>\nendobj\n", kPagesObject, kids, pages_.size()));
  const std::uint64_t xref = written_;
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
  for (const std::uint64_t offset : offsets_) table += fmt::format("{:010} 00000 n \n", offset);
  Write(table + fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1, xref));
}

int TTiffPdfDocument::BeginObject() {
  offsets_.push_back(written_);
  const int number = static_cast<int>(offsets_.size());
  Write(fmt::format("{} 0 obj\n", number));
  return number;
}

void TTiffPdfDocument::Write(const std::string& text) {
  Write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void TTiffPdfDocument::Write(const unsigned char* data, std::size_t size) {
  written_ += size;
  sink_(data, size);
}

}  // namespace kestrane
