#pragma once
// How the pages of a file group fall to its files: the group numbers the pages of its files one
// after the other, and each run of listed pages that belong to one file prints as one batch of that
// file's own page numbers.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrane {

struct TGroupBatch {
  std::size_t File = 0;  // index into the group's files
  std::vector<std::string> Pages;  // the file's own 1-based page numbers, in list order

  bool operator==(const TGroupBatch&) const = default;
};

// The batches of `pages` (group page numbers as decimal texts, in print order) for files with these
// page counts. A page that is no number from 1 to the group's total raises EPrinter; no batch is
// ever empty, so an empty list gives no batches.
std::vector<TGroupBatch> PlanGroupBatches(const std::vector<int>& pageCounts, const std::vector<std::string>& pages);

}  // namespace kestrane
