/*
 * Tests PlanGroupBatches, which turns a list of group page numbers into batches. Each batch is a
 * run of consecutive list pages from one file, renumbered within that file. The file page counts
 * give the group numbering, and the page list comes from TFileBase::ExpandPageRange, so
 * manual-duplex passes are planned the same way as plain ranges.
 */
#include <gtest/gtest.h>

#include "printing/documents/FileBase.h"
#include "printing/documents/GroupBatches.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// A 3-page PDF, a picture and a 2-page text: group pages 1-3, 4, and 5-6.
const std::vector<int> kCounts = {3, 1, 2};

struct TPlanCase {
  const char* name;
  std::vector<int> counts;
  std::string range;
  bool manualDuplex = false;
  int pass = 0;
  std::vector<TGroupBatch> batches;
};

std::ostream& operator<<(std::ostream& out, const TPlanCase& row) { return out << row.name; }

class GroupBatchPlan : public ::testing::TestWithParam<TPlanCase> {};

TEST_P(GroupBatchPlan, GivesEachRunOfAFilesPagesToThatFile) {
  const TPlanCase& row = GetParam();
  // The manual-duplex flag and pass shape the list before planning; for 1-6, pass 0 yields the
  // backs 6, 4, 2 and pass 1 the fronts 1, 3, 5.
  const TPageList pages = TFileBase::ExpandPageRange(row.range, row.manualDuplex, false, row.pass);
  EXPECT_EQ(PlanGroupBatches(row.counts, pages), row.batches) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupBatchPlan,
    ::testing::Values(
        TPlanCase{"one_page_of_each_file", kCounts, "2,4,6", false, 0, {{0, {"2"}}, {1, {"1"}}, {2, {"2"}}}},
        TPlanCase{"two_pages_of_one_file_in_their_order", kCounts, "3,1", false, 0, {{0, {"3", "1"}}}},
        TPlanCase{"a_file_met_twice_is_two_batches", kCounts, "1,4,2", false, 0, {{0, {"1"}}, {1, {"1"}}, {0, {"2"}}}},
        TPlanCase{"every_page", kCounts, "1-6", false, 0, {{0, {"1", "2", "3"}}, {1, {"1"}}, {2, {"1", "2"}}}},
        TPlanCase{"manual_duplex_backs_first", kCounts, "1-6", true, 0, {{2, {"2"}}, {1, {"1"}}, {0, {"2"}}}},
        TPlanCase{"manual_duplex_fronts_then", kCounts, "1-6", true, 1, {{0, {"1", "3"}}, {2, {"1"}}}},
        TPlanCase{"the_empty_back_pass_of_one_page_prints_nothing", {1}, "1", true, 0, {}},
        TPlanCase{"files_without_pages_are_passed_over", {0, 2, 0, 1}, "3,1", false, 0, {{3, {"1"}}, {1, {"1"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroupBatchPlanErrors, APageOutsideTheGroupIsRefused) {
  // Zero, past the last page (6), negative, non-numeric and empty entries are all refused.
  for (const char* page : {"0", "7", "-1", "x", ""})
    EXPECT_THROW(PlanGroupBatches(kCounts, {page}), EPrinter) << page;
  // With no files, every page lies outside the group.
  EXPECT_THROW(PlanGroupBatches({}, {"1"}), EPrinter);
}

}  // namespace
}  // namespace kestrane
