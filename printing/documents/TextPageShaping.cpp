#include "printing/documents/TextPageShaping.h"

#include <algorithm>
#include <exception>

namespace kestrane {
namespace {

bool SameLinearPart(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  // pango ignores where the text is moved to, only its scale, turn and slant shape it.
  return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy;
}

bool SameTexts(const TLineTexts& a, const TLineTexts& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](std::string_view x, std::string_view y) { return x.data() == y.data() && x.size() == y.size(); });
}

}  // namespace

TTextPageShaping::TTextPageShaping(const TTextStyle& style, int xDpi, int yDpi, unsigned shapersPerTeam) {
  for (auto& team : teams_)
    for (unsigned i = 0; i < std::max(shapersPerTeam, 1U); ++i) team.emplace_back(style, xDpi, yDpi);
}

TTextPageShaping::~TTextPageShaping() {
  if (!pending_) return;
  try {
    Collect(*pending_);
  } catch (...) {  // NOLINT(bugprone-empty-catch) lines no one will draw
  }
}

TTextPageShaping::TPending TTextPageShaping::Start(int team, const TLineTexts& texts, cairo_t* canvas,
                                                  std::vector<TShapedLine> drawn) {
  TPending pending;
  pending.Team = team;
  cairo_get_matrix(canvas, &pending.Matrix);
  pending.Texts = texts;
  std::vector<TTextShaper>& shapers = teams_[team];
  const std::size_t size = (texts.size() + shapers.size() - 1) / shapers.size();
  for (std::size_t part = 0; part < shapers.size() && part * size < texts.size(); ++part) {
    TTextShaper& shaper = shapers[part];
    shaper.Follow(canvas);
    const std::size_t first = part * size, last = std::min(texts.size(), first + size);
    // The texts' storage, not the vector that holds it: the pending batch is moved while its parts run.
    const std::string_view* stored = pending.Texts.data();
    // The team's lines drawn last are let go by its first part, not by the drawing thread.
    pending.Parts.push_back(std::async(std::launch::async, [&shaper, stored, first, last, drawn = std::move(drawn)]() mutable {
      drawn.clear();
      std::vector<TShapedLine> lines;
      lines.reserve(last - first);
      for (std::size_t at = first; at < last; ++at) lines.push_back(shaper.Shape(stored[at]));
      return lines;
    }));
  }
  return pending;
}

std::vector<TShapedLine> TTextPageShaping::Collect(TPending& pending) {
  std::vector<TShapedLine> lines;
  std::exception_ptr failure;
  // Every part is waited for before a failure is reported: a part still running uses the team.
  for (auto& part : pending.Parts) {
    try {
      std::vector<TShapedLine> more = part.get();
      lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  pending.Parts.clear();
  if (failure) std::rethrow_exception(failure);
  return lines;
}

const std::vector<TShapedLine>& TTextPageShaping::Lines(const TLineTexts& texts, const TLineTexts& next,
                                                        cairo_t* canvas) {
  // The lines drawn last belong to the team that shapes `next`, which lets them go.
  std::vector<TShapedLine> drawn = std::move(current_);
  current_.clear();
  cairo_matrix_t matrix;
  cairo_get_matrix(canvas, &matrix);
  int team = 0;
  if (pending_ && SameTexts(pending_->Texts, texts) && SameLinearPart(pending_->Matrix, matrix)) {
    team = pending_->Team;
    std::optional<TPending> ready = std::move(pending_);
    pending_.reset();
    current_ = Collect(*ready);
  } else {
    drawn.clear();
    if (pending_) {
      std::optional<TPending> stale = std::move(pending_);
      pending_.reset();
      Collect(*stale);
    }
    TPending started = Start(team, texts, canvas, {});
    current_ = Collect(started);
  }
  if (!next.empty()) pending_ = Start(1 - team, next, canvas, std::move(drawn));
  return current_;
}

}  // namespace kestrane
