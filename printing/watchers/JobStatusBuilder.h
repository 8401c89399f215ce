#pragma once
// Turns what the spooler said about one job in one notification cycle, plus a look-up of the job's
// attributes, into the status snapshot the subscribers receive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "printing/queries/VexTypes.h"

namespace kestrane {

// The job's attributes as the spooler reports them; zero or empty where it reports nothing.
struct TJobFacts {
  int State = 0;  // IPP job-state, 3..9
  std::vector<std::string> Reasons;
  int Priority = 0;
  std::int64_t CreatedAt = 0;  // seconds since the epoch
  std::int64_t ProcessingAt = 0;
  std::int64_t CompletedAt = 0;
  std::optional<int> Impressions;
  std::optional<int> ImpressionsCompleted;
  std::optional<int> KOctets;
  std::string Printer;
  // What tells this job from a later one that gets the same id after the spooler lost its jobs: the
  // job's uuid, or where the spooler gives none its queue, creation time and owner.
  std::string Identity;
};

// One job's share of a notification cycle: the events in arrival order.
struct TJobCycleEvent {
  std::string Event;
  int JobState = 0;
  std::uint32_t Flags = 0;
};

bool IsTerminalJobState(int ippState);

// The status bits of an IPP job state; `event` is the notification that carried it.
std::uint32_t JobStateBits(int ippState, std::string_view event, const std::vector<std::string>& reasons);

// One status for the cycle: states and flags of its events or-ed together, the other fields from
// the facts (absent when the job is unknown). `now` stands in for a creation time the spooler lacks.
TPrintJobStatus BuildCycleStatus(std::uint32_t jobId, const std::vector<TJobCycleEvent>& events,
                                 const std::optional<TJobFacts>& facts, TInstant now);

// The final status of a job found ended (or gone) by a look-up rather than by a notification.
TPrintJobStatus BuildLookupStatus(std::uint32_t jobId, const std::optional<TJobFacts>& facts, TInstant now);

// True for the status that ends the job's subscriptions.
bool IsLastStatus(const TPrintJobStatus& status);

}  // namespace kestrane
