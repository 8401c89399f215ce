/*
 * Checks the pure helpers behind the print jobs watcher, each against a table of worked cases.
 * They cover turning status and change-reason bit masks into comma-joined names, choosing a worker
 * count, and mapping an IPP job state plus its event to status bits. They also cover merging one
 * cycle's events with job facts into a single status and deciding whether a status is the last one
 * for its job.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include "printing/watchers/JobStatusBuilder.h"
#include "printing/queries/PrintJobStatusNames.h"

namespace kestrane {
namespace {

// Names come out comma-joined in table order. For example, 0x18 holds bits 0x8 and 0x10 and gives
// SPOOLING,PRINTING, while 0x3FFF yields all fourteen names. A bit past the table, such as 0x4000,
// is dropped silently and yields an empty string, as zero does.
TEST(JobStatusNames, NamesSetBitsInTableOrder) {
  const struct {
    std::uint32_t Value;
    const char* Names;
  } cases[] = {
      {0, ""},
      {0x18, "SPOOLING,PRINTING"},
      {JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, "PRINTED,COMPLETE"},
      {JOB_STATUS_ERROR | JOB_STATUS_DELETED, "ERROR,DELETED"},
      {0x3FFF,
       "PAUSED,ERROR,DELETING,SPOOLING,PRINTING,OFFLINE,PAPEROUT,PRINTED,DELETED,BLOCKED_DEVQ,USER_INTERVENTION,"
       "RESTART,COMPLETE,RETAINED"},
      {0x4000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JobStatusNames(c.Value), c.Names) << std::hex << c.Value;
}

// The order follows the name table rather than bit order, so TIMEOUT|ADD_FORM prints as
// ADD_FORM,TIMEOUT.
TEST(ChangeReasonNames, FollowsTheNameTableNotBitOrder) {
  const struct {
    std::uint32_t Flags;
    const char* Names;
  } cases[] = {
      {0, ""},
      {0xF00, "ADD_JOB,DELETE_JOB,SET_JOB,WRITE_JOB"},
      {PRINTER_CHANGE_TIMEOUT | PRINTER_CHANGE_ADD_FORM, "ADD_FORM,TIMEOUT"},
      {PRINTER_CHANGE_SERVER | PRINTER_CHANGE_ADD_PRINTER, "ADD_PRINTER,SERVER"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeReasonNames(c.Flags), c.Names) << std::hex << c.Flags;
}

// A positive request wins, and a negative one counts as none. Otherwise the count is the set bits
// in the low 32 bits of the affinity mask (0xFF gives 8, 0x5 gives 2). Without a mask it falls
// back to the processor count, and the result is never below 1. A mask with only bit 32 set gives
// 1 rather than the 4 processors.
TEST(WorkerCount, RequestedElseAffinityElseProcessorsAtLeastOne) {
  const struct {
    int Requested;
    std::optional<std::uint64_t> Mask;
    unsigned Processors;
    unsigned Expected;
  } cases[] = {
      {3, 0xFF, 4, 3},
      {0, 0xFF, 4, 8},
      {-2, 0x5, 16, 2},
      {0, std::nullopt, 6, 6},
      {0, std::nullopt, 0, 1},
      {0, 0x1'0000'0000ULL, 4, 1},  // only the low 32 bits count
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveWorkerCount(c.Requested, c.Mask, c.Processors), c.Expected) << c.Requested;
  EXPECT_GE(WatcherWorkerCount(0), 1u);
}

// The same state can map differently by event or reason. Pending is 0 unless job-incoming is among
// the reasons, and held is SPOOLING on job-created but PAUSED otherwise.
TEST(JobStateBits, MapsSpoolerStates) {
  const std::vector<std::string> none;
  const std::vector<std::string> incoming{"job-incoming"};
  const struct {
    int State;
    const char* Event;
    const std::vector<std::string>* Reasons;
    std::uint32_t Bits;
  } cases[] = {
      {IPP_JSTATE_PENDING, "job-state-changed", &none, 0},
      {IPP_JSTATE_PENDING, "job-state-changed", &incoming, JOB_STATUS_SPOOLING},
      {IPP_JSTATE_HELD, "job-created", &none, JOB_STATUS_SPOOLING},
      {IPP_JSTATE_HELD, "job-state-changed", &none, JOB_STATUS_PAUSED},
      {IPP_JSTATE_PROCESSING, "job-progress", &none, JOB_STATUS_PRINTING},
      {IPP_JSTATE_STOPPED, "job-stopped", &none, JOB_STATUS_ERROR},
      {IPP_JSTATE_CANCELED, "job-completed", &none, JOB_STATUS_DELETED},
      {IPP_JSTATE_ABORTED, "job-completed", &none, JOB_STATUS_ERROR | JOB_STATUS_DELETED},
      {IPP_JSTATE_COMPLETED, "job-completed", &none, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE},
  };
  for (const auto& c : cases) EXPECT_EQ(JobStateBits(c.State, c.Event, *c.Reasons), c.Bits) << c.State << c.Event;
}

// The states OR together: held on job-created gives SPOOLING, and processing gives PRINTING, which
// makes 0x18. The change reasons OR the same way. KOctets of 5000000 times 1024 bytes overflows 32
// bits, so total-bytes saturates at 4294967295. Fields without facts, such as printed-bytes and
// date-completed, are left out.
TEST(CycleStatus, OrsStatesAndFlagsAndTakesTheRestFromTheFacts) {
  TJobFacts facts;
  facts.State = IPP_JSTATE_PROCESSING;
  facts.Priority = 50;
  facts.CreatedAt = 1700000000;
  facts.Impressions = 3;
  facts.ImpressionsCompleted = 1;
  facts.KOctets = 5000000;  // more than 32 bits of bytes
  const TInstant now{};
  const Json json = BuildCycleStatus(7,
                                     {{"job-created", IPP_JSTATE_HELD, PRINTER_CHANGE_ADD_JOB},
                                      {"job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB}},
                                     facts, now)
                        .ToJSON();
  EXPECT_EQ(json["id"], 7);
  EXPECT_EQ(json["state"], 0x18);
  EXPECT_EQ(json["state-description"], "SPOOLING,PRINTING");
  EXPECT_EQ(json["priority"], 50);
  EXPECT_EQ(json["total-pages"], 3);
  EXPECT_EQ(json["completed-pages"], 1);
  EXPECT_EQ(json["total-bytes"], 4294967295u);
  EXPECT_FALSE(json.contains("printed-bytes"));
  EXPECT_FALSE(json.contains("date-completed"));
  EXPECT_EQ(json["date-creation"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(json["change-reason"], PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB);
  EXPECT_EQ(json["change-reason-description"], "ADD_JOB,SET_JOB");
}

// A zero state with default facts serializes state as null, omits every other field, and is not
// final.
TEST(CycleStatus, WithoutStateOrFactsHasNullStateAndOnlyTheReason) {
  const TPrintJobStatus status = BuildCycleStatus(9, {{"job-config-changed", 0, PRINTER_CHANGE_SET_JOB}}, {}, {});
  const Json json = status.ToJSON();
  EXPECT_EQ(json.dump(), R"({"id":9,"state":null,"change-reason":512,"change-reason-description":"SET_JOB"})");
  EXPECT_FALSE(IsLastStatus(status));
}

// A pending job-created adds no state bits, so only the completion shows, and the final status
// also reports SET_JOB.
TEST(CycleStatus, ATerminalStateIsTheLastStatus) {
  const TPrintJobStatus status = BuildCycleStatus(
      4, {{"job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB}, {"job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB}}, {}, {});
  EXPECT_TRUE(IsLastStatus(status));
  EXPECT_EQ(status.ToJSON()["change-reason-description"], "ADD_JOB,DELETE_JOB,SET_JOB");
  EXPECT_EQ(status.ToJSON()["state-description"], "PRINTED,COMPLETE");
}

// Facts already showing completion end the job during a plain progress cycle. They add
// PRINTED,COMPLETE and DELETE_JOB to the event's PRINTING and SET_JOB.
TEST(CycleStatus, FactsThatShowTheEndMakeTheLastStatusBeforeTheEndEvent) {
  TJobFacts facts;
  facts.State = IPP_JSTATE_COMPLETED;
  facts.CompletedAt = 1700000001;
  const TPrintJobStatus status =
      BuildCycleStatus(6, {{"job-progress", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB}}, facts, {});
  const Json json = status.ToJSON();
  EXPECT_TRUE(IsLastStatus(status));
  EXPECT_EQ(json["state-description"], "PRINTING,PRINTED,COMPLETE");
  EXPECT_EQ(json["change-reason-description"], "DELETE_JOB,SET_JOB");
  EXPECT_EQ(json["date-completed"], "2023-11-14T22:13:21.000Z");

  facts.State = IPP_JSTATE_PROCESSING;
  EXPECT_FALSE(IsLastStatus(
      BuildCycleStatus(6, {{"job-progress", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB}}, facts, {})));
}

// A look-up with no facts at all counts as a job that ended.
TEST(LookupStatus, AnEndedOrUnknownJobIsFinal) {
  TJobFacts canceled;
  canceled.State = IPP_JSTATE_CANCELED;
  const Json ended = BuildLookupStatus(5, canceled, {}).ToJSON();
  EXPECT_EQ(ended["state-description"], "DELETED");
  EXPECT_EQ(ended["change-reason-description"], "DELETE_JOB,SET_JOB");
  EXPECT_TRUE(IsLastStatus(BuildLookupStatus(5, std::nullopt, {})));
}

}  // namespace
}  // namespace kestrane
