#include "printing/watchers/JobStatusBuilder.h"

#include <algorithm>
#include <limits>

#include "printing/queries/PrintJobStatusNames.h"

namespace kestrane {

namespace {

constexpr int IppPending = 3;
constexpr int IppHeld = 4;
constexpr int IppProcessing = 5;
constexpr int IppStopped = 6;
constexpr int IppCanceled = 7;
constexpr int IppAborted = 8;
constexpr int IppCompleted = 9;

TNullableLongWord LongWord(std::uint32_t value) { return TNullableLongWord::CreateValue(value); }

std::uint32_t Saturated(std::int64_t value) {
  if (value < 0) return 0;
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  return value > static_cast<std::int64_t>(max) ? max : static_cast<std::uint32_t>(value);
}

std::optional<TNullableDateTime> DateOf(std::int64_t seconds) {
  if (seconds <= 0) return std::nullopt;
  return TNullableDateTime::CreateValue(TInstant{std::chrono::seconds(seconds)});
}

void SetState(TPrintJobStatus& status, std::uint32_t bits) {
  status.State = LongWord(bits);
  status.StateDescription = TNullableString::CreateValue(JobStatusNames(bits));
}

void SetReason(TPrintJobStatus& status, std::uint32_t flags) {
  status.ChangeReason = LongWord(flags);
  status.ChangeReasonDescription = TNullableString::CreateValue(ChangeReasonNames(flags));
}

void ApplyFacts(TPrintJobStatus& status, const TJobFacts& facts, TInstant now) {
  status.Priority = LongWord(Saturated(facts.Priority));
  // The spooler always stamps a creation time; an answer without one is dated when we saw it.
  status.DateCreation = DateOf(facts.CreatedAt).value_or(TNullableDateTime::CreateValue(now));
  status.DateProcessing = DateOf(facts.ProcessingAt);
  status.DateCompleted = DateOf(facts.CompletedAt);
  if (facts.Impressions && *facts.Impressions > 0) status.TotalPages = LongWord(Saturated(*facts.Impressions));
  if (facts.ImpressionsCompleted) status.CompletedPages = LongWord(Saturated(*facts.ImpressionsCompleted));
  if (facts.KOctets) status.TotalBytes = LongWord(Saturated(std::int64_t{*facts.KOctets} * 1024));
}

// A job that reached its end is also a changed job: pages have always seen both flags on the last one.
std::uint32_t WithTerminalFlags(std::uint32_t flags) {
  return (flags & PRINTER_CHANGE_DELETE_JOB) ? (flags | PRINTER_CHANGE_SET_JOB) : flags;
}

}  // namespace

bool IsTerminalJobState(int ippState) {
  return ippState == IppCanceled || ippState == IppAborted || ippState == IppCompleted;
}

std::uint32_t JobStateBits(int ippState, std::string_view event, const std::vector<std::string>& reasons) {
  switch (ippState) {
    case IppPending:
      return std::find(reasons.begin(), reasons.end(), "job-incoming") != reasons.end() ? JOB_STATUS_SPOOLING : 0;
    case IppHeld:
      // A job is created held while its data is still arriving.
      return event == "job-created" ? JOB_STATUS_SPOOLING : JOB_STATUS_PAUSED;
    case IppProcessing:
      return JOB_STATUS_PRINTING;
    case IppStopped:
      return JOB_STATUS_ERROR;
    case IppCanceled:
      return JOB_STATUS_DELETED;
    case IppAborted:
      return JOB_STATUS_ERROR | JOB_STATUS_DELETED;
    case IppCompleted:
      return JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    default:
      return 0;
  }
}

TPrintJobStatus BuildCycleStatus(std::uint32_t jobId, const std::vector<TJobCycleEvent>& events,
                                 const std::optional<TJobFacts>& facts, TInstant now) {
  TPrintJobStatus status;
  status.Id = LongWord(jobId);
  std::uint32_t flags = 0;
  std::optional<std::uint32_t> state;
  static const std::vector<std::string> noReasons;
  for (const TJobCycleEvent& e : events) {
    flags |= e.Flags;
    if (e.JobState == 0) continue;
    state = state.value_or(0) | JobStateBits(e.JobState, e.Event, facts ? facts->Reasons : noReasons);
    if (IsTerminalJobState(e.JobState)) flags |= PRINTER_CHANGE_DELETE_JOB;
  }
  // The answer read for the cycle can be ahead of its events: a job the spooler already reports ended
  // has ended, and waiting for its own end event would cost the page another poll.
  if (facts && IsTerminalJobState(facts->State)) {
    state = state.value_or(0) | JobStateBits(facts->State, "", facts->Reasons);
    flags |= PRINTER_CHANGE_DELETE_JOB;
  }
  if (state)
    SetState(status, *state);
  else
    status.State = TNullableLongWord{};
  if (facts) ApplyFacts(status, *facts, now);
  SetReason(status, WithTerminalFlags(flags));
  return status;
}

TPrintJobStatus BuildLookupStatus(std::uint32_t jobId, const std::optional<TJobFacts>& facts, TInstant now) {
  TPrintJobStatus status;
  status.Id = LongWord(jobId);
  if (facts) {
    SetState(status, JobStateBits(facts->State, "", facts->Reasons));
    ApplyFacts(status, *facts, now);
  } else {
    // The spooler no longer knows the job: it has left the queue.
    SetState(status, JOB_STATUS_DELETED);
  }
  const bool ended = !facts || IsTerminalJobState(facts->State);
  SetReason(status, WithTerminalFlags(ended ? PRINTER_CHANGE_DELETE_JOB : PRINTER_CHANGE_SET_JOB));
  return status;
}

bool IsLastStatus(const TPrintJobStatus& status) {
  return status.ChangeReason && status.ChangeReason->HasValue() &&
         (status.ChangeReason->GetValue() & PRINTER_CHANGE_DELETE_JOB) != 0;
}

}  // namespace kestrane
