#pragma once
// Placement arithmetic in printer pixels: results are rounded to the nearest integer, halves to even.
// Sizes come from untrusted files and names, so a result is also kept well inside int.

#include <algorithm>
#include <cmath>

namespace kestrane {

inline constexpr double kMaxPixelCoordinate = 1e9;

inline int NearestPixel(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::nearbyint(std::clamp(value, -kMaxPixelCoordinate, kMaxPixelCoordinate)));
}

}  // namespace kestrane
