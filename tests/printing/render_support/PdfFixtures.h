#pragma once
// Small PDF files written by the tests themselves: pages of a given size with filled boxes, text in
// a standard font and, on request, an annotation; and the same file encrypted with qpdf.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrane::test {

struct TFixtureBox {
  double Left, Top, Width, Height;  // points from the page's top-left corner
  double R, G, B;                   // 0 to 1
};

struct TFixtureText {
  double Left, Baseline;  // points from the page's top-left corner
  double Size;
  std::string Text;  // plain ASCII without parentheses or backslashes
};

struct TFixturePage {
  double Width = 612, Height = 792;  // points
  std::vector<TFixtureBox> Boxes;
  std::vector<TFixtureText> Texts;
  // A green square annotation, printable, drawn from its own appearance.
  std::vector<TFixtureBox> Annotations;
};

void WritePdf(const std::filesystem::path& file, const std::vector<TFixturePage>& pages);

// A copy of `plain` that opens only with `password` (AES-256).
void EncryptPdf(const std::filesystem::path& plain, const std::filesystem::path& encrypted, const std::string& password);

}  // namespace kestrane::test
