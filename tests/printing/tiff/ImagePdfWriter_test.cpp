/*
 * Tests TImagePdfWriter by collecting whatever it hands to its byte sink. One test builds a
 * two-page document, with a deflated 2 x 2 grey image page, an empty page and Unicode document
 * information, then writes it to a temporary file. It has qpdf check that file and pdfinfo report
 * its title, page count and first page size. The other test streams an image past kMaxOffset
 * through a sink that only counts bytes, and expects the writer's too-large error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "platform/system/ChildProcess.h"
#include "printing/documents/ImagePdfWriter.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// A 2 x 2 grey picture, deflated by hand: a stored deflate block of the four samples.
const std::vector<unsigned char> kDeflatedGrey = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                                                  0x55, 0xAA, 0xFF, 0x03, 0x56, 0x01, 0xFF};

// Runs `write` against a writer whose sink appends each chunk to one string, so the whole document
// can be checked as bytes once `write` has called Finish.
std::string Written(const std::function<void(TImagePdfWriter&)>& write) {
  std::string bytes;
  TImagePdfWriter pdf([&bytes](const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); });
  write(pdf);
  return bytes;
}

TEST(ImagePdfWriter, WritesADocumentQpdfFindsWholeWithItsInformation) {
  const std::string bytes = Written([](TImagePdfWriter& pdf) {
    TPdfImage grey;
    grey.Width = grey.Height = 2;
    grey.Grey = true;
    grey.Filter = "/Filter /FlateDecode";
    // The content stream stretches the unit image square to 144 x 72 points, filling the page that
    // pdfinfo reports as the first page's size.
    pdf.AddPage(144, 72, "q\n144 0 0 72 0 0 cm\n/Im0 Do\nQ\n", grey,
                [](const TByteSink& out) { out(kDeflatedGrey.data(), kDeflatedGrey.size()); });
    // No image and no content, yet it still counts towards the two pages pdfinfo must report.
    pdf.AddPage(72, 72, "", std::nullopt, {});
    TPdfInformation information;
    information.Title = "Rechnung M\u00e4rz \u20ac \U0001F4C4";
    information.Author = "Ulmex";
    information.Creator = information.Producer = "Kestrane";
    std::tm when{};
    when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 17, when.tm_hour = 9;
    information.Created = when;
    pdf.Finish(information);
  });
  test::TempDir dir;
  const auto file = dir.Write("images.pdf", bytes);
  RunProcessChecked({"qpdf", "--check", file.string()});  // fails on any error or warning
  const std::string info = RunProcessChecked({"pdfinfo", file.string()});
  EXPECT_NE(info.find("Title:           Rechnung M\u00e4rz \u20ac \U0001F4C4\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       144 x 72 pts"), std::string::npos) << info;
}

// Ten digits a cross-reference entry: an object that would start beyond them is refused rather than
// written into a table no reader could follow.
TEST(ImagePdfWriter, RefusesAnObjectBeyondTheOffsetsTheTableHolds) {
  std::uint64_t written = 0;
  TImagePdfWriter pdf([&written](const void*, std::size_t size) { written += size; });
  TPdfImage image;
  image.Width = image.Height = 1;
  image.Filter = "/Filter /FlateDecode";
  static const std::vector<unsigned char> chunk(std::size_t{16} << 20);
  const auto huge = [](const TByteSink& out) {
    // Sends 16 MiB chunks while the total sent is at most kMaxOffset, so the last chunk carries
    // the total past that offset.
    for (std::uint64_t sent = 0; sent <= TImagePdfWriter::kMaxOffset; sent += chunk.size()) out(chunk.data(), chunk.size());
  };
  try {
    pdf.AddPage(72, 72, "", image, huge);
    ADD_FAILURE() << "written";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "The document is too large for a PDF file.");
  }
  // The refusal comes only after the image bytes have gone through the sink.
  EXPECT_GT(written, TImagePdfWriter::kMaxOffset);
}

}  // namespace
}  // namespace kestrane
