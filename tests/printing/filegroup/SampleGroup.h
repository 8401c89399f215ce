#pragma once
// The file group the tests print: a 3-page PDF whose pages say "PDF page N", a red picture and a
// plain-text file of 100 lines (two pages at 10 pt on Letter or A4) whose last line is
// "Text last line", zipped with their list.

#include <FreeImage.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "core/Json.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/render_support/PdfFixtures.h"
#include "support/TempDir.h"

namespace kestrane::test {

inline std::string RedPng(const std::filesystem::path& scratch) {
  FIBITMAP* bitmap = FreeImage_Allocate(20, 20, 24);
  RGBQUAD red{0, 0, 255, 0};
  FreeImage_FillBackground(bitmap, &red, 0);
  const std::filesystem::path file = scratch / "red.png";
  FreeImage_Save(FIF_PNG, bitmap, file.c_str(), 0);
  FreeImage_Unload(bitmap);
  return ReadFile(file);
}

inline std::string ThreePagePdf(const std::filesystem::path& scratch) {
  std::vector<TFixturePage> pages;
  for (int page = 1; page <= 3; ++page) pages.push_back({612, 792, {}, {{72, 144, 24, fmt::format("PDF page {}", page)}}, {}});
  const std::filesystem::path file = scratch / "three.pdf";
  WritePdf(file, pages);
  return ReadFile(file);
}

inline std::string TwoPageText() {
  std::string text = "Text first page\n";
  for (int line = 2; line < 100; ++line) text += fmt::format("line {}\n", line);
  return text + "Text last line\n";
}

inline std::string SampleGroupZip(const std::filesystem::path& scratch) {
  const Json list = Json::array({Json{{"file_name", "docs/three.pdf"}, {"file_type", 5}},
                                 Json{{"file_name", "red.png"}, {"file_type", 1}},
                                 Json{{"file_name", "notes.txt"}, {"file_type", 6}}});
  return Zip({{"metadata.json", list.dump()},
              {"docs/three.pdf", ThreePagePdf(scratch)},
              {"red.png", RedPng(scratch)},
              {"notes.txt", TwoPageText()}});
}

}  // namespace kestrane::test
