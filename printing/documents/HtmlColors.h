#pragma once
// Colours written the way web pages write them: "#RRGGBB", "RRGGBB" or the short "#RGB".

#include <cstdint>
#include <string_view>

namespace kestrane {

// A colour with red in the lowest byte, then green, then blue.
using TColor = std::uint32_t;

inline constexpr TColor kBlack = 0x000000;

// `length` receives the number of identifier characters read after an optional "#"; text that is not
// three or six hexadecimal digits gives `fallback`.
TColor ParseHtmlColor(std::string_view text, int& length, TColor fallback);

inline int RedOf(TColor colour) { return static_cast<int>(colour & 0xFF); }
inline int GreenOf(TColor colour) { return static_cast<int>((colour >> 8) & 0xFF); }
inline int BlueOf(TColor colour) { return static_cast<int>((colour >> 16) & 0xFF); }

}  // namespace kestrane
