#pragma once
// cairo keeps the last fonts that went out of use (up to kHeldFonts of them) in case they are drawn
// again, and each holds its font face. A face that poppler made from a PDF's embedded font holds that
// font's data and its FreeType face; an office document's PDF, like most PDFs, embeds subsets of its
// fonts of its own, which no later document draws again. So every document left its fonts held (about
// 70 KB for a one-page letter) until enough newer fonts pushed them out, and a stream of documents
// kept the agent that much larger all the while.

namespace kestrane {

// CAIRO_SCALED_FONT_MAX_HOLDOVERS in cairo-scaled-font.c; cairo does not publish it.
inline constexpr int kHeldFonts = 256;

// Lets go of the fonts cairo holds for documents that are gone: as many fonts of one empty face as cairo
// holds each take a place in turn, and cairo drops its oldest held font for each. Fonts still drawn
// with are not held, so this is safe while other documents print.
void ReleaseHeldFonts();

}  // namespace kestrane
