#pragma once
// Owners for cairo contexts and surfaces. Whoever holds one drops its reference with cairo's own
// function; destroying a PDF surface also finishes it, writing what is left to its stream. cairo raises
// nothing and never hands out null: a failure is an object in an error state (cairo_status), which the
// caller checks and turns into its own exception.

#include <cairo.h>

#include "core/CHandle.h"

namespace kestrane {

using CairoPtr = TCHandle<cairo_t, cairo_destroy>;
using CairoSurfacePtr = TCHandle<cairo_surface_t, cairo_surface_destroy>;

}  // namespace kestrane
