/*
 * Splits page numbers counted across a group of files into runs of pages per file, each renumbered
 * within its own file.
 */
#include "printing/documents/GroupBatches.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/Convert.h"
#include "printing/printer/Printer.h"

namespace kestrane {

std::vector<TGroupBatch> PlanGroupBatches(const std::vector<int>& pageCounts, const std::vector<std::string>& pages) {
  std::vector<TGroupBatch> batches;
  for (const std::string& text : pages) {
    const std::optional<std::int32_t> number = TryTextToInt(text);
    if (!number || *number < 1) throw EPrinter(fmt::format("Invalid page {} of the file group", text));
    std::int64_t base = 0;
    std::size_t file = 0;
    while (file < pageCounts.size() && *number - base > pageCounts[file]) base += pageCounts[file++];
    if (file == pageCounts.size()) throw EPrinter(fmt::format("Invalid page {} of the file group", text));
    // Only neighbouring pages of one file share a batch; going back to an earlier file opens a new
    // one.
    if (batches.empty() || batches.back().File != file) batches.push_back({file, {}});
    batches.back().Pages.push_back(std::to_string(*number - base));
  }
  return batches;
}

}  // namespace kestrane
