/*
 * Writes a PDF object by object as the bytes go to the sink, counting every byte so each object's
 * offset is known without seeking back. The constructor writes the header and the catalog as
 * object 1 and keeps a place for the page tree as object 2. AddPage writes a page, its content
 * stream and, with an image, the image and its length. Finish writes the page tree, the optional
 * information dictionary, the cross-reference table and the trailer, so it must come last and only
 * once.
 */
#include "printing/documents/ImagePdfWriter.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "core/Exceptions.h"

namespace kestrane {
namespace {

constexpr int kPagesObject = 2;  // written last, once every page is known

// The code points of UTF-8 text; a byte that starts no sequence stands for itself.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. A
    // continuation byte (0x80 to 0xBF) or a byte of 0xF8 or above gives 1 and stands for itself.
    const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
    // The mask keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    char32_t point = length == 1 ? byte : byte & (0x7F >> length);
    bool whole = i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      whole = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    // When the text ends too soon, or a following byte is not 10xxxxxx, only the lead byte becomes
    // U+FFFD. Reading starts again at the next byte, so that byte can begin a sequence of its own.
    if (!whole) {
      point = 0xFFFD;
      points.push_back(point);
      ++i;
      continue;
    }
    points.push_back(point);
    i += static_cast<std::size_t>(length);
  }
  return points;
}

std::string PdfDate(const std::tm& when) {
  const long offset = when.tm_gmtoff;
  const std::string zone =
      offset == 0 ? "Z" : fmt::format("{}{:02}'{:02}'", offset > 0 ? '+' : '-', std::labs(offset) / 3600, std::labs(offset) % 3600 / 60);
  return fmt::format("(D:{:04}{:02}{:02}{:02}{:02}{:02}{})", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                     when.tm_hour, when.tm_min, std::min(when.tm_sec, 59), zone);
}

}  // namespace

std::string PdfNumber(double value) {
  // Magnitudes below 5e-7 print as 0 rather than "-0.000000". Then the trailing zeros and a bare
  // point are cut, so 612.5 becomes "612.5" and 595 becomes "595".
  std::string text = fmt::format("{:.6f}", std::abs(value) < 5e-7 ? 0.0 : value);
  // The point is always there with six decimals, so this never cuts into the integer digits.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string PdfTextString(const std::string& utf8) {
  std::string hex = "<FEFF";
  for (char32_t point : CodePoints(utf8)) {
    // Surrogates cannot be coded in UTF-16, and a four-byte sequence can decode past U+10FFFF (up
    // to 0x1FFFFF), so both become U+FFFD.
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) point = 0xFFFD;
    if (point >= 0x10000) {
      point -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
      hex += fmt::format("{:04X}{:04X}", 0xD800 + (point >> 10), 0xDC00 + (point & 0x3FF));
    } else {
      hex += fmt::format("{:04X}", static_cast<unsigned>(point));
    }
  }
  return hex + ">";
}

TImagePdfWriter::TImagePdfWriter(TByteSink sink) : sink_(std::move(sink)) {
  Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  BeginObject();
  Write(fmt::format("<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", kPagesObject));
  // Keeps object 2's place for the page tree; Finish fills in its offset. Because of it the first
  // page is object 3.
  offsets_.push_back(0);
}

void TImagePdfWriter::AddPage(double width, double height, const std::string& content,
                              const std::optional<TPdfImage>& image, const TPdfImageData& data) {
  const int page = BeginObject();
  pages_.push_back(page);
  // Objects are numbered in the order they are written, so the content stream, image and length
  // object get these numbers. The page refers to them before they exist.
  const int contents = page + 1, picture = page + 2;
  Write(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R /Resources << {}>> >>\n"
                    "endobj\n",
                    kPagesObject, PdfNumber(width), PdfNumber(height), contents,
                    image ? fmt::format("/XObject << /Im0 {} 0 R >> ", picture) : ""));
  BeginObject();
  Write(fmt::format("<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content));
  if (!image) return;
  BeginObject();
  // /Length points at the object after the image, because the size of the coded data is known only
  // once it has streamed through.
  Write(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} /BitsPerComponent {} "
                    "/Interpolate false {} /Length {} 0 R >>\nstream\n",
                    image->Width, image->Height, image->Grey ? "DeviceGray" : "DeviceRGB", image->BitsPerComponent,
                    image->Filter, picture + 1));
  const std::uint64_t start = written_;
  data([this](const void* bytes, std::size_t size) { Write(bytes, size); });
  // The count covers only the bytes the data callback wrote, and it becomes the body of the length
  // object.
  const std::uint64_t length = written_ - start;
  Write("\nendstream\nendobj\n");
  BeginObject();
  Write(fmt::format("{}\nendobj\n", length));
}

void TImagePdfWriter::Finish(const std::optional<TPdfInformation>& information) {
  // The page tree is written now, when every page is known, without BeginObject so that it keeps
  // number 2.
  offsets_[kPagesObject - 1] = written_;
  std::string kids;
  for (const int page : pages_) kids += fmt::format("{} 0 R ", page);
  Write(fmt::format("{} 0 obj\n<< /Type /Pages /Kids [ {}] /Count {} >>\nendobj\n", kPagesObject, kids, pages_.size()));
  std::string info;
  if (information) {
    const int object = BeginObject();
    std::string entries = fmt::format("/Title {} /Author {} /Creator {} /Producer {}", PdfTextString(information->Title),
                                      PdfTextString(information->Author), PdfTextString(information->Creator),
                                      PdfTextString(information->Producer));
    if (information->Created) entries += " /CreationDate " + PdfDate(*information->Created);
    Write("<< " + entries + " >>\nendobj\n");
    info = fmt::format(" /Info {} 0 R", object);
  }
  const std::uint64_t xref = written_;
  // There is one entry per object plus the free object 0. One page with an image has 6 objects
  // (catalog, pages, page, contents, image, length), so the table counts 7.
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
  for (const std::uint64_t offset : offsets_) table += fmt::format("{:010} 00000 n \n", offset);
  Write(table + fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1, info,
                            xref));
}

int TImagePdfWriter::BeginObject() {
  // An offset of more digits would shift every entry after it: the table could not be read.
  if (written_ > kMaxOffset) throw Exception("The document is too large for a PDF file.");
  offsets_.push_back(written_);
  // An object's number is its 1-based place in offsets_, which is the same order in which the
  // objects were written.
  const int number = static_cast<int>(offsets_.size());
  Write(fmt::format("{} 0 obj\n", number));
  return number;
}

void TImagePdfWriter::Write(const std::string& text) { Write(text.data(), text.size()); }

void TImagePdfWriter::Write(const void* data, std::size_t size) {
  // Every byte passes through here, so written_ is always the offset of the next byte in the sink.
  written_ += size;
  sink_(data, size);
}

}  // namespace kestrane
