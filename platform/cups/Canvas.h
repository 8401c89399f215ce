#pragma once
// A small drawing surface over a cairo context, with pango for text. Coordinates are device pixels of
// the context it is given; every drawing call first announces the change, so an owner can refuse it.

#include <cairo.h>

#include <cstdint>
#include <string>

namespace kestrane {

struct TCanvasFont {
  std::string Name = "DejaVu Sans";
  double Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  std::uint32_t Color = 0x000000;  // 0xRRGGBB
  int PixelsPerInch = 96;

  double PixelHeight() const { return Size * PixelsPerInch / 72.0; }
};

struct TCanvasPen {
  std::uint32_t Color = 0x000000;
  double Width = 1;
};

struct TCanvasBrush {
  std::uint32_t Color = 0xFFFFFF;
  bool Clear = false;  // no fill
};

struct TTextSize {
  int Width = 0;
  int Height = 0;
};

class TCanvas {
 public:
  TCanvas() = default;
  virtual ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  cairo_t* Handle() const { return handle_; }
  // Adopts a context owned elsewhere (the device context's); nullptr detaches it.
  void SetHandle(cairo_t* handle);
  // Forgets the pen position; call when the context starts a new page.
  void Refresh();

  TCanvasFont Font;
  TCanvasPen Pen;
  TCanvasBrush Brush;

  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  // Outlined with the pen and filled with the brush, like the familiar canvas.
  void Rectangle(double left, double top, double right, double bottom);
  void FillRect(double left, double top, double right, double bottom);
  void TextOut(double x, double y, const std::string& text);
  TTextSize TextExtent(const std::string& text);

 protected:
  // Called before every change of the drawing; the base refuses a canvas without a context.
  virtual void Changing();

 private:
  void SetColor(std::uint32_t color);
  cairo_t* handle_ = nullptr;
  double penX_ = 0, penY_ = 0;
};

}  // namespace kestrane
