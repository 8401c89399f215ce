#include "printing/documents/TextWordWidths.h"

#include <algorithm>

namespace kestrane {

TTextWordWidths::TTextWordWidths(TTextMeasurer& measurer) : measurer_(measurer) {
  space_ = measurer_.Width(" ");
  // A quarter of a capital M beside a space, where a text face kerns little if at all; half of one
  // between two letters, twice the widest kern of a text face's pairs (a "Y" before a full stop).
  const double m = std::max(0.0, measurer_.Width("M"));
  slack_ = m / 4;
  letterSlack_ = m / 2;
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
  summed.Slack = static_cast<double>(word.size() - 1) * letterSlack_;
  return summed;
}

namespace {

// ASCII and the accented letters of Latin-1 and Latin Extended-A (U+00C0 to U+017F), which the text's
// own face sets beside a space as alone. A space beside a word of another script may be set in that
// word's fallback face and on its side of a change of direction, nearly half a letter wider or narrower.
bool IsLatin(std::string_view word) {
  for (std::size_t at = 0; at < word.size(); ++at) {
    const auto byte = static_cast<unsigned char>(word[at]);
    if (byte < 0x80) continue;
    if (byte < 0xC3 || byte > 0xC5 || at + 1 >= word.size()) return false;
    ++at;  // the continuation byte; the text was repaired before it was split
  }
  return true;
}

}  // namespace

std::optional<TTextWordWidths::TWidth> TTextWordWidths::Width(std::string_view word) {
  if (word.empty() || word.size() > kLongestWord || !IsLatin(word)) return std::nullopt;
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
