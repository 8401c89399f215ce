/*
 * Writes minimal PDF files by hand. Each object is built as a string and numbered in order, then
 * all are written with a cross-reference table of byte offsets and a trailer. Coordinates given
 * from the top-left are flipped into PDF's bottom-up space using the page height. EncryptPdf runs
 * qpdf as a child process.
 */
#include "printing/render_support/PdfFixtures.h"

#include <fmt/format.h>

#include <fstream>

#include "platform/system/ChildProcess.h"

namespace kestrane::test {
namespace {

std::string Stream(const std::string& dictionary, const std::string& content) {
  // /Length is the byte count of the content alone; the newlines around it belong to the stream
  // keywords.
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dictionary, content.size(), content);
}

std::string BoxContent(const TFixtureBox& box, double pageHeight) {
  return fmt::format("{:.3f} {:.3f} {:.3f} rg {:.2f} {:.2f} {:.2f} {:.2f} re f\n", box.R, box.G, box.B, box.Left,
                     pageHeight - box.Top - box.Height, box.Width, box.Height);
}

}  // namespace

void WritePdf(const std::filesystem::path& file, const std::vector<TFixturePage>& pages) {
  // Objects 1 catalog, 2 page tree, 3 font; then per page its page, content and annotations.
  std::vector<std::string> objects(3);
  std::string kids;
  for (const TFixturePage& page : pages) {
    // The page's number is taken now so the kids list can name it. Its dictionary needs the
    // content and annotation numbers that follow, so a placeholder holds its slot until then.
    const std::size_t pageId = objects.size() + 1;
    kids += fmt::format("{} 0 R ", pageId);
    objects.emplace_back();  // the page, filled in below
    std::string content;
    for (const TFixtureBox& box : page.Boxes) content += BoxContent(box, page.Height);
    for (const TFixtureText& text : page.Texts)
      content += fmt::format("0 g BT /F1 {:.1f} Tf {:.2f} {:.2f} Td ({}) Tj ET\n", text.Size, text.Left,
                             page.Height - text.Baseline, text.Text);
    objects.push_back(Stream("", content));
    const std::size_t contentId = objects.size();
    std::string annots;
    for (const TFixtureBox& box : page.Annotations) {
      const std::size_t appearanceId = objects.size() + 1;
      // Each annotation's appearance stream is written first, with a box from 0 to the
      // annotation's size, so the annotation can refer to it by number.
      objects.push_back(Stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 {:.2f} {:.2f}]", box.Width, box.Height),
                               BoxContent({0, 0, box.Width, box.Height, box.R, box.G, box.B}, box.Height)));
      const double bottom = page.Height - box.Top - box.Height;
      objects.push_back(fmt::format(
          "<< /Type /Annot /Subtype /Square /F 4 /Rect [{:.2f} {:.2f} {:.2f} {:.2f}] /C [{} {} {}] /AP << /N {} 0 R >> >>",
          box.Left, bottom, box.Left + box.Width, bottom + box.Height, box.R, box.G, box.B, appearanceId));
      annots += fmt::format("{} 0 R ", objects.size());
    }
    objects[pageId - 1] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents {} 0 R{} >>",
        page.Width, page.Height, contentId, annots.empty() ? "" : " /Annots [" + annots + "]");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  // Entry 0 heads the free list; each later entry is a ten-digit byte offset, as the xref format
  // needs.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  std::ofstream(file, std::ios::binary) << pdf;
}

void EncryptPdf(const std::filesystem::path& plain, const std::filesystem::path& encrypted, const std::string& password) {
  // The owner password is the user password with -owner appended; 256 selects AES-256.
  RunProcessChecked({"qpdf", "--encrypt", password, password + "-owner", "256", "--", plain.string(), encrypted.string()});
}

}  // namespace kestrane::test
