#pragma once
// The lines of a pass's pages shaped ahead on other threads while the printer's thread draws. Two teams
// of shapers take turns batch by batch: the team whose lines are being drawn shapes nothing meanwhile, so
// no pango object is ever used by two threads at once, and no more than two batches' lines are kept.

#include <cairo.h>

#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "printing/documents/TextFont.h"

namespace kestrane {

using TLineTexts = std::vector<std::string_view>;

class TTextPageShaping final {
 public:
  TTextPageShaping(const TTextStyle& style, int xDpi, int yDpi, unsigned shapersPerTeam);
  TTextPageShaping(const TTextPageShaping&) = delete;
  TTextPageShaping& operator=(const TTextPageShaping&) = delete;
  ~TTextPageShaping();

  // `texts`, the lines about to be drawn on `canvas`, shaped for it as it is now, kept until the next
  // call; `next`, the lines of the batch after, are shaped meanwhile. Lines that were started as the last
  // call's `next` for the same transformation are not shaped again. On the canvas's thread.
  const std::vector<TShapedLine>& Lines(const TLineTexts& texts, const TLineTexts& next, cairo_t* canvas);

 private:
  struct TPending {
    int Team = 0;
    cairo_matrix_t Matrix{};
    TLineTexts Texts;
    std::vector<std::future<std::vector<TShapedLine>>> Parts;
  };

  TPending Start(int team, const TLineTexts& texts, cairo_t* canvas, std::vector<TShapedLine> drawn);
  static std::vector<TShapedLine> Collect(TPending& pending);

  std::vector<TTextShaper> teams_[2];
  std::vector<TShapedLine> current_;
  std::optional<TPending> pending_;  // last, so that its threads end before anything they use goes
};

}  // namespace kestrane
