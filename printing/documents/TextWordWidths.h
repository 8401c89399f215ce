#pragma once
// The widths of a text's words, each measured once for a whole file: a line's width is about the sum of
// its words' and its spaces' widths, off only by what the font does where a word meets a space (a kern,
// at most a fraction of a letter). A line whose sum leaves room for that at every gap is known to fit
// without being set, and one whose sum overflows by as much is known not to: only the lines near the
// edge are measured whole. A line is then set once, where it is drawn.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "printing/documents/TextLayout.h"

namespace kestrane {

class TTextWordWidths {
 public:
  explicit TTextWordWidths(TTextMeasurer& measurer);
  TTextWordWidths(const TTextWordWidths&) = delete;
  TTextWordWidths& operator=(const TTextWordWidths&) = delete;

  TTextMeasurer& Measurer() { return measurer_; }
  // A word's width alone; none for a word too long to be kept, which its line measures.
  std::optional<double> Width(std::string_view word);
  double Space() const { return space_; }
  // How far, at most, a line's width may lie from its words' and spaces' sum at each gap, and at its ends.
  double Slack() const { return slack_; }

 private:
  // Longer words are rare and each line of them is measured; the count bounds the memory, a few hundred
  // kilobytes, and a text of more different words starts over.
  static constexpr std::size_t kLongestWord = 48;
  static constexpr std::size_t kMostWords = std::size_t{1} << 13;

  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  TTextMeasurer& measurer_;
  std::unordered_map<std::string, double, THash, std::equal_to<>> widths_;
  double space_ = 0, slack_ = 0;
};

}  // namespace kestrane
