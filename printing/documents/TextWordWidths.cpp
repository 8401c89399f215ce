#include "printing/documents/TextWordWidths.h"

#include <algorithm>

namespace kestrane {

TTextWordWidths::TTextWordWidths(TTextMeasurer& measurer) : measurer_(measurer) {
  space_ = measurer_.Width(" ");
  // Half a capital M: several times the widest kern a text face puts beside a space.
  slack_ = std::max(0.0, measurer_.Width("M") / 2);
}

std::optional<double> TTextWordWidths::Width(std::string_view word) {
  if (word.size() > kLongestWord) return std::nullopt;
  if (const auto found = widths_.find(word); found != widths_.end()) return found->second;
  if (widths_.size() >= kMostWords) widths_.clear();
  const double width = measurer_.Width(word);
  widths_.emplace(word, width);
  return width;
}

}  // namespace kestrane
