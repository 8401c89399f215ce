#pragma once
// The widths of a text's words, each measured once for a whole file: a line's width is about the sum of
// its words' and its spaces' widths, off only by what the face does where a word meets a space (a kern,
// a small part of a letter if any). A line whose sum leaves room for that at every gap is known to fit
// without being set, and one whose sum overflows by as much is known not to; near the edge, a line is
// known from the run of the same start measured last, off by the gaps between the two. Only the lines
// that stay in doubt are measured whole, and a line is set once, where it is drawn. A word of plain ASCII
// is first taken as the sum of its letters' widths, with room for a kern at every letter, and measured
// itself when it comes again: a text's numbers and names are seldom worth a measure of their own. Words
// of other scripts than Latin are not summed: their lines are measured.

#include <array>
#include <cstddef>
#include <functional>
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

  struct TWidth {
    double Width = 0;
    double Slack = 0;  // how far the word's own width may lie from it
  };

  TTextMeasurer& Measurer() { return measurer_; }
  // A word's width alone; none for a word too long to be kept or of another script than Latin, whose
  // line is measured.
  std::optional<TWidth> Width(std::string_view word);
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
  struct TKnown {
    TWidth Width;
    bool Measured = false;
  };
  std::optional<TWidth> Summed(std::string_view word);

  TTextMeasurer& measurer_;
  std::unordered_map<std::string, TKnown, THash, std::equal_to<>> widths_;
  std::array<double, 128> letters_{};  // of the ASCII characters measured so far, negative for the others
  double space_ = 0, slack_ = 0, letterSlack_ = 0;
};

}  // namespace kestrane
