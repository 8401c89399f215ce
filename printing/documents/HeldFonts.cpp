#include "printing/documents/HeldFonts.h"

#include <cairo.h>

#include <memory>

namespace kestrane {

void ReleaseHeldFonts() {
  // A face of cairo's own with nothing to draw: its fonts need no font file, so making them costs little.
  const std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> face(cairo_user_font_face_create(),
                                                                                    cairo_font_face_destroy);
  const std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
      cairo_font_options_create(), cairo_font_options_destroy);
  cairo_matrix_t device;
  cairo_matrix_init_identity(&device);
  // Each is new, its face being new, so each pushes cairo's oldest held font out.
  for (int size = 1; size <= kHeldFonts; ++size) {
    cairo_matrix_t font;
    cairo_matrix_init_scale(&font, size, size);
    cairo_scaled_font_destroy(cairo_scaled_font_create(face.get(), &font, &device, options.get()));
  }
}

}  // namespace kestrane
