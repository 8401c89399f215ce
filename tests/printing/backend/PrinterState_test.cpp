/*
 * Table tests for two conversions of the CUPS printer. PrinterStateOfStatus maps a status bit set
 * plus a job count to a TPrinterState. SidesOfDuplex and DuplexOfSides convert a duplex code and
 * an orientation into the spooler's sides keyword and back again.
 */
#include <gtest/gtest.h>

#include "platform/cups/PrinterStatusBits.h"
#include "printing/printer/CupsPrinter.h"

namespace kestrane {
namespace {

using namespace printer_status;

// Status is a set of printer_status bits, and Jobs is the number of jobs the printer holds.
struct TStateCase {
  std::uint32_t Status;
  int Jobs;
  TPrinterState State;
};

class PrinterStateOf : public ::testing::TestWithParam<TStateCase> {};

TEST_P(PrinterStateOf, MapsTheWholeStatusValue) {
  // The whole status value is mapped at once, so a combination of bits can give a different state
  // than either bit alone.
  EXPECT_EQ(PrinterStateOfStatus(GetParam().Status, GetParam().Jobs), GetParam().State);
}

// No bits and no jobs gives ready, and jobs alone give printing. Pause, error, paper, toner, door
// and intervention bits give stopped, while activity bits give printing. MANUAL_FEED, OFFLINE and
// BUSY give undefined, and OFFLINE still gives undefined when combined with PRINTING and one job.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterStateOf,
    ::testing::Values(TStateCase{0, 0, psReady}, TStateCase{0, 2, psPrinting}, TStateCase{PAUSED, 0, psStopped},
                      TStateCase{ERROR, 0, psStopped}, TStateCase{PENDING_DELETION, 0, psPrinting},
                      TStateCase{PAPER_JAM, 0, psStopped}, TStateCase{PAPER_OUT, 0, psStopped},
                      TStateCase{PAPER_PROBLEM, 0, psStopped}, TStateCase{IO_ACTIVE, 0, psPrinting},
                      TStateCase{PRINTING, 3, psPrinting}, TStateCase{WAITING, 0, psPrinting},
                      TStateCase{PROCESSING, 0, psPrinting}, TStateCase{INITIALIZING, 0, psPrinting},
                      TStateCase{WARMING_UP, 0, psPrinting}, TStateCase{NO_TONER, 0, psStopped},
                      TStateCase{PAGE_PUNT, 0, psStopped}, TStateCase{USER_INTERVENTION, 0, psStopped},
                      TStateCase{OUT_OF_MEMORY, 0, psStopped}, TStateCase{DOOR_OPEN, 0, psStopped},
                      TStateCase{MANUAL_FEED, 0, psUndefined}, TStateCase{OFFLINE, 0, psUndefined},
                      TStateCase{BUSY, 0, psUndefined}, TStateCase{OFFLINE | PRINTING, 1, psUndefined}));

struct TSidesCase {
  int Duplex;
  int Orientation;
  const char* Sides;
};

class DuplexCodes : public ::testing::TestWithParam<TSidesCase> {};

// The binding edge a code names is seen on the page, so landscape swaps the paper's edges.
TEST_P(DuplexCodes, TurnIntoTheSpoolersSidesAndBack) {
  const TSidesCase& c = GetParam();
  // Both directions are checked against the same row, so each mapping must be the exact inverse of
  // the other for that orientation.
  EXPECT_EQ(SidesOfDuplex(c.Duplex, c.Orientation), c.Sides);
  EXPECT_EQ(DuplexOfSides(c.Sides, c.Orientation), c.Duplex);
}

// DMDUP_VERTICAL is long edge in portrait but short edge in landscape. DMDUP_HORIZONTAL is short
// edge in portrait and long edge in reverse landscape.
INSTANTIATE_TEST_SUITE_P(Table, DuplexCodes,
                         ::testing::Values(TSidesCase{DMDUP_SIMPLEX, ocPortrait, "one-sided"},
                                           TSidesCase{DMDUP_SIMPLEX, ocLandscape, "one-sided"},
                                           TSidesCase{DMDUP_VERTICAL, ocPortrait, "two-sided-long-edge"},
                                           TSidesCase{DMDUP_VERTICAL, ocLandscape, "two-sided-short-edge"},
                                           TSidesCase{DMDUP_HORIZONTAL, ocPortrait, "two-sided-short-edge"},
                                           TSidesCase{DMDUP_HORIZONTAL, ocReverseLandscape, "two-sided-long-edge"}));

}  // namespace
}  // namespace kestrane
