#include "printing/documents/TextWordWidths.h"

#include <algorithm>

namespace kestrane {

TTextWordWidths::TTextWordWidths(TTextMeasurer& measurer) : measurer_(measurer) {
  space_ = measurer_.Width(" ");
  // Half a capital M: several times the widest kern a text face puts beside a space.
  slack_ = std::max(0.0, measurer_.Width("M") / 2);
  letters_.fill(-1);
}

std::optional<TTextWordWidths::TWidth> TTextWordWidths::Summed(std::string_view word) {
  TWidth summed;
  for (const char c : word) {
    const auto code = static_cast<unsigned char>(c);
    // Beyond ASCII, letters join, combine and take other forms beside each other.
    if (code <= ' ' || code >= 0x7F) return std::nullopt;
    if (letters_[code] < 0) letters_[code] = std::max(0.0, measurer_.Width(std::string_view(&c, 1)));
    summed.Width += letters_[code];
  }
  summed.Slack = static_cast<double>(word.size() - 1) * slack_;
  return summed;
}

std::optional<TTextWordWidths::TWidth> TTextWordWidths::Width(std::string_view word) {
  if (word.empty() || word.size() > kLongestWord) return std::nullopt;
  const auto found = widths_.find(word);
  if (found != widths_.end() && found->second.Measured) return found->second.Width;
  if (found == widths_.end()) {
    if (const std::optional<TWidth> summed = Summed(word)) {
      if (widths_.size() >= kMostWords) widths_.clear();
      widths_.emplace(word, TKnown{*summed, false});
      return summed;
    }
  }
  // Met again, or not plain ASCII: measured once for all the times to come.
  if (widths_.size() >= kMostWords) widths_.clear();
  const TWidth measured{measurer_.Width(word), 0};
  widths_.insert_or_assign(std::string(word), TKnown{measured, true});
  return measured;
}

}  // namespace kestrane
