#pragma once
// Looks at a rendered PDF the way a reader of the printout would: page sizes, where ink of a colour
// landed, the colour at a point, whether a page is grey only, and its text with positions. All
// positions are in points from the page's top-left corner.

#include <poppler.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

struct TRgb {
  int R = 255, G = 255, B = 255;
  bool operator==(const TRgb&) const = default;
};

struct TInkBox {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty = true;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
};

struct TPageSize {
  double Width = 0, Height = 0;
};

using TInkTest = std::function<bool(const TRgb&)>;
bool NotWhite(const TRgb& colour);
bool Reddish(const TRgb& colour);
bool Bluish(const TRgb& colour);
bool Greenish(const TRgb& colour);

// Adds a failure unless the box has ink and matches the expected edges to 0.6 pt.
void ExpectBox(const TInkBox& box, const TInkBox& expected);

class TPageInspector {
 public:
  // Fails the test (and has no pages) when the file is no readable PDF.
  explicit TPageInspector(const std::filesystem::path& pdf);
  ~TPageInspector();
  TPageInspector(const TPageInspector&) = delete;
  TPageInspector& operator=(const TPageInspector&) = delete;

  int PageCount() const;
  TPageSize Size(int page) const;
  // The box around every pixel the test accepts, to half a point.
  TInkBox Ink(int page, const TInkTest& test = NotWhite) const;
  TRgb ColourAt(int page, double x, double y) const;
  // No pixel whose channels differ by more than `tolerance`.
  bool AllGrey(int page, int tolerance = 8) const;
  std::string Text(int page) const;
  // The names of the fonts its text is set in, each once, without a subset's tag ("DejaVuSans-Bold").
  std::vector<std::string> Fonts(int page) const;
  // Where each occurrence of `text` lies.
  std::vector<TInkBox> FindText(int page, const std::string& text) const;

 private:
  struct TRendered;
  PopplerPage* Page(int page) const;
  const TRendered& Rendered(int page) const;

  PopplerDocument* document_ = nullptr;
  mutable std::vector<std::unique_ptr<TRendered>> rendered_;
};

}  // namespace kestrane::test
