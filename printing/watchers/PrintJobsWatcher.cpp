#include "printing/watchers/PrintJobsWatcher.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/EventLog.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerError.h"
#include "printing/watchers/CupsJobFacts.h"
#include "printing/queries/PrintJobStatusNames.h"

namespace kestrane {

TPrintJobsWatcherSources TPrintJobsWatcherSources::Spooler(std::shared_ptr<TSharedChangeEvents> shared) {
  TPrintJobsWatcherSources sources;
  if (shared)
    sources.OpenEvents = [shared] { return shared->OpenReader(); };
  else
    sources.OpenEvents = OpenSpoolerChangeEvents;
  sources.OpenReader = []() -> TJobFactsReader {
    auto connection = std::make_shared<TCupsConnection>();
    return [connection](std::uint32_t jobId) { return ReadJobFacts(*connection, jobId); };
  };
  sources.ServerName = cupsServer();
  return sources;
}

TPrintJobsWatcher::TPrintJobsWatcher(TEventLog* eventLog, int workerCount, TPrintJobsWatcherSources sources)
    : eventLog_(eventLog), sources_(std::move(sources)) {
  const unsigned count = WatcherWorkerCount(workerCount);
  for (unsigned i = 0; i < count; ++i) workers_.push_back(std::make_unique<TWorker>());
}

TPrintJobsWatcher::~TPrintJobsWatcher() {
  {
    TMutexLock lock(mutex_);
    stopping_ = true;
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) {
    { TMutexLock lock(worker->Mutex); }
    worker->Wake.notify_all();
  }
  if (poller_.joinable()) poller_.join();
  for (auto& worker : workers_)
    if (worker->Thread.joinable()) worker->Thread.join();
  if (dispatcher_.joinable()) dispatcher_.join();
}

void TPrintJobsWatcher::Start() {
  TMutexLock lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  dispatcher_ = std::thread([this] { DispatchLoop(); });
  for (auto& worker : workers_) worker->Thread = std::thread([this, w = worker.get()] { WorkLoop(*w); });
  poller_ = std::thread([this] { PollLoop(); });
}

TPrintJobsWatcher::TToken TPrintJobsWatcher::SubscribeJob(std::uint32_t jobId, TPrintJobUpdateEvent callback) {
  auto entry = std::make_shared<TEntry>();
  entry->Callback = std::move(callback);
  {
    TMutexLock lock(mutex_);
    entry->Token = nextToken_++;
    entry->Since = ++subscribed_;
    subscriptions_[jobId].push_back(entry);
    pollSoon_ = true;
    // What the spooler said of the job before anyone listened comes first; scheduled under the lock,
    // so that no later cycle of the job overtakes it.
    auto seen = std::find_if(unwatched_.begin(), unwatched_.end(), [&](const TWorkItem& i) { return i.JobId == jobId; });
    if (seen != unwatched_.end()) {
      TWorkItem item = std::move(*seen);
      unwatched_.erase(seen);
      Schedule(std::move(item));
    }
  }
  changed_.notify_all();
  // The job may have ended before anyone listened; a look-up delivers its final status then.
  ScheduleLookups({jobId});
  return entry->Token;
}

void TPrintJobsWatcher::Unsubscribe(TToken token) {
  const bool inCallback = OnDispatcher();
  {
    TMutexLock lock(mutex_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
      auto& entries = it->second;
      auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->Token == token; });
      if (found == entries.end()) continue;
      if (!inCallback) (*found)->Active = false;
      entries.erase(found);
      if (entries.empty()) subscriptions_.erase(it);
      break;
    }
  }
  if (!inCallback) WaitForCallbackInFlight();
}

void TPrintJobsWatcher::UnsubscribeJob(std::uint32_t jobId) {
  const bool inCallback = OnDispatcher();
  {
    TMutexLock lock(mutex_);
    auto it = subscriptions_.find(jobId);
    if (it != subscriptions_.end()) {
      if (!inCallback)
        for (auto& entry : it->second) entry->Active = false;
      subscriptions_.erase(it);
    }
  }
  if (!inCallback) WaitForCallbackInFlight();
}

bool TPrintJobsWatcher::OnDispatcher() const { return std::this_thread::get_id() == dispatcherId_.load(); }

// Another thread's unsubscription must not return while the dispatcher still calls into its owner;
// inside a callback the dispatch in progress goes on unchanged and the removed entries are simply
// not found by later statuses.
void TPrintJobsWatcher::WaitForCallbackInFlight() { TMutexLock call(callMutex_); }

bool TPrintJobsWatcher::WaitForStop(std::chrono::milliseconds period) {
  TMutexLock lock(mutex_);
  return lock.WaitFor(changed_, period, [this]() REQUIRES(mutex_) { return stopping_; });
}

bool TPrintJobsWatcher::WaitForNextPoll(std::chrono::milliseconds pace, bool& subscribed) {
  TMutexLock lock(mutex_);
  const auto period = subscriptions_.empty() ? sources_.PollInterval : pace;
  lock.WaitFor(changed_, period, [this]() REQUIRES(mutex_) { return stopping_ || pollSoon_; });
  subscribed = pollSoon_;
  pollSoon_ = false;
  return stopping_;
}

void TPrintJobsWatcher::PollLoop() {
  std::unique_ptr<IJobEventSource> events;
  std::chrono::milliseconds retry = sources_.FirstRetry;
  std::chrono::milliseconds pace = sources_.ActivePollInterval;
  bool subscribed = false;
  TPrintingSince printing;
  bool down = false;
  auto movedAt = std::chrono::steady_clock::now();  // the last news of a watched job
  while (!WaitForStop(std::chrono::milliseconds(0))) {
    if (!events && !OpenEvents(events, retry, down)) {
      if (WaitForStop(retry)) return;
      retry = std::min(retry * 2, sources_.LastRetry);
      continue;
    }
    TChangeBatch batch;
    try {
      // Nobody waits for a job: what another watcher asked lately will do.
      batch = Watching() ? events->Poll() : events->PollAtMostAged(sources_.PollInterval);
    } catch (const std::exception& e) {
      Log(TEventType::Error,
          fmt::format("Error in Print Jobs Watcher. Cannot get notification handle for printer: {} OS Error: {}. "
                      "Description: {}",
                      sources_.ServerName, SpoolerErrorCode(e), e.what()));
      events.reset();
      continue;
    }
    // Lost events may have carried a job's end: ask the spooler about every job someone waits for.
    bool news = false;
    if (batch.Discarded) {
      // What was kept of unwatched jobs may be of jobs a restarted spooler no longer has.
      {
        TMutexLock lock(mutex_);
        unwatched_.clear();
      }
      ScheduleLookups(SubscribedJobs());
    } else
      news = Distribute(batch.Events, printing);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(printing, [&](const auto& job) { return now - job.second >= sources_.QuickPrintingSpan; });
    // A new subscription's job is about to change too.
    if (news || subscribed || !printing.empty()) {
      pace = sources_.QuickPollInterval;
      movedAt = now;
    } else {
      const bool quiet = now - movedAt >= sources_.QuietSpan;
      pace = std::min(pace * 2, quiet ? sources_.QuietPollInterval : sources_.ActivePollInterval);
    }
    if (WaitForNextPoll(pace, subscribed)) return;
  }
}

bool TPrintJobsWatcher::OpenEvents(std::unique_ptr<IJobEventSource>& events, std::chrono::milliseconds& retry,
                                   bool& down) {
  try {
    events = sources_.OpenEvents();
  } catch (const std::exception& e) {
    if (!down) {
      Log(TEventType::Error,
          fmt::format("Error in Print Jobs Watcher. Cannot get notification handle for printer: {} OS Error: {}. "
                      "Description: {}",
                      sources_.ServerName, SpoolerErrorCode(e), e.what()));
      Log(TEventType::Warning, "Print Jobs Watcher is not running.");
    }
    down = true;
    return false;
  }
  retry = sources_.FirstRetry;
  // A new subscription starts after whatever happened while we had none.
  {
    TMutexLock lock(mutex_);
    unwatched_.clear();
  }
  ScheduleLookups(SubscribedJobs());
  down = false;
  return true;
}

bool TPrintJobsWatcher::Watching() {
  TMutexLock lock(mutex_);
  return !subscriptions_.empty();
}

std::vector<std::uint32_t> TPrintJobsWatcher::SubscribedJobs() {
  TMutexLock lock(mutex_);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entries] : subscriptions_) ids.push_back(id);
  return ids;
}

bool TPrintJobsWatcher::Distribute(const std::vector<TChangeEvent>& events, TPrintingSince& printing) {
  const auto now = std::chrono::steady_clock::now();
  constexpr std::size_t kMaxUnwatchedJobs = 64;
  constexpr std::size_t kMaxUnwatchedEvents = 16;
  std::vector<TWorkItem> items;
  // Scheduled under the lock, like a subscription's earlier events, to keep each job's order.
  TMutexLock lock(mutex_);
  for (const TChangeEvent& e : events) {
    if (e.JobId <= 0 || (e.Flags & PRINTER_CHANGE_JOB) == 0) continue;
    const auto jobId = static_cast<std::uint32_t>(e.JobId);
    const auto same = [&](const TWorkItem& i) { return i.JobId == jobId; };
    if (!subscriptions_.contains(jobId)) {
      // Jobs nobody listens to cost no look-up; a few recent events are kept for a late subscriber.
      auto seen = std::find_if(unwatched_.begin(), unwatched_.end(), same);
      if (seen == unwatched_.end()) {
        if (unwatched_.size() == kMaxUnwatchedJobs) unwatched_.pop_front();
        seen = unwatched_.insert(unwatched_.end(), TWorkItem{jobId, false, {}, e.Printer});
      }
      if (seen->Events.size() == kMaxUnwatchedEvents) seen->Events.erase(seen->Events.begin());
      seen->Events.push_back({e.Event, e.JobState, e.Flags});
      continue;
    }
    if (e.JobState == IPP_JSTATE_PROCESSING)
      printing.try_emplace(jobId, now);
    else
      printing.erase(jobId);
    auto item = std::find_if(items.begin(), items.end(), same);
    if (item == items.end()) item = items.insert(items.end(), TWorkItem{jobId, false, {}, e.Printer});
    item->Events.push_back({e.Event, e.JobState, e.Flags});
  }
  const bool watched = !items.empty();
  for (TWorkItem& item : items) Schedule(std::move(item));
  return watched;
}

void TPrintJobsWatcher::ScheduleLookups(const std::vector<std::uint32_t>& jobIds) {
  for (std::uint32_t id : jobIds) Schedule(TWorkItem{id, true, {}, {}});
}

void TPrintJobsWatcher::Schedule(TWorkItem item) {
  TWorker& worker = *workers_[item.JobId % workers_.size()];
  {
    TMutexLock lock(worker.Mutex);
    worker.Items.push_back(std::move(item));
  }
  worker.Wake.notify_one();
}

void TPrintJobsWatcher::WorkLoop(TWorker& worker) {
  TJobFactsReader reader;
  for (;;) {
    TWorkItem item;
    {
      TMutexLock lock(worker.Mutex);
      lock.Wait(worker.Wake, [&]() REQUIRES(worker.Mutex) { return !worker.Items.empty() || stop_; });
      if (stop_) return;
      item = std::move(worker.Items.front());
      worker.Items.pop_front();
    }
    // Taken before the question: a subscription numbered above it may be of a newer job with this id.
    const std::uint64_t readAfter = subscribed_.load();
    std::optional<TBuilt> built = Build(reader, item);
    if (!built) continue;
    built->ReadAfter = readAfter;
    {
      TMutexLock lock(mutex_);
      statuses_.push_back(std::move(*built));
    }
    changed_.notify_all();
  }
}

std::optional<TPrintJobsWatcher::TBuilt> TPrintJobsWatcher::Build(TJobFactsReader& reader, const TWorkItem& item) {
  std::optional<TJobFacts> facts;
  try {
    if (!reader) reader = sources_.OpenReader();
    facts = reader(item.JobId);
  } catch (const std::exception& e) {
    reader = nullptr;  // a fresh connection next time
    Log(TEventType::Error,
        fmt::format("Error in Print Jobs Watcher. Cannot open printer: {} OS Error: {}. Description: {}",
                    item.Printer, SpoolerErrorCode(e), e.what()));
    // Without an answer a look-up cannot tell whether the job ended; a cycle still has its events.
    if (item.Lookup) return std::nullopt;
    return TBuilt{BuildCycleStatus(item.JobId, item.Events, std::nullopt, std::chrono::system_clock::now())};
  }
  const TInstant now = std::chrono::system_clock::now();
  TBuilt built;
  built.Answer = facts ? TBuilt::TAnswer::Read : TBuilt::TAnswer::Unknown;
  if (facts) built.Identity = facts->Identity;
  if (!item.Lookup) {
    built.Status = BuildCycleStatus(item.JobId, item.Events, facts, now);
  } else {
    built.Status = BuildLookupStatus(item.JobId, facts, now);
    // A job still under way is told nothing by a look-up, which only names the job behind the id.
    built.Deliver = !facts || IsTerminalJobState(facts->State);
  }
  return built;
}

void TPrintJobsWatcher::DispatchLoop() {
  dispatcherId_ = std::this_thread::get_id();
  for (;;) {
    TBuilt built;
    {
      TMutexLock lock(mutex_);
      lock.Wait(changed_, [this]() REQUIRES(mutex_) { return stopping_ || !statuses_.empty(); });
      if (stopping_) return;
      built = std::move(statuses_.front());
      statuses_.pop_front();
    }
    Dispatch(built);
  }
}

const TPrintJobStatus* TPrintJobsWatcher::StatusFor(TEntry& entry, const TBuilt& built,
                                                    std::optional<TPrintJobStatus>& gone) {
  // An answer asked for before the subscription may be of the job that had the id before it.
  if (built.ReadAfter < entry.Since) return nullptr;
  const auto left = [&] {
    if (!gone) gone = BuildLookupStatus(built.Status.Id->GetValue(), std::nullopt, std::chrono::system_clock::now());
    return &*gone;
  };
  switch (built.Answer) {
    case TBuilt::TAnswer::Read:
      if (!entry.Identity)
        entry.Identity = built.Identity;
      else if (*entry.Identity != built.Identity)
        return left();  // the spooler lost the job and gave its id to another one
      return built.Deliver ? &built.Status : nullptr;
    case TBuilt::TAnswer::Unknown:
      return entry.Identity ? left() : &built.Status;
    case TBuilt::TAnswer::Unread:
      // Events alone cannot tell whose they are once the job is known.
      return entry.Identity ? nullptr : &built.Status;
  }
  return nullptr;
}

void TPrintJobsWatcher::Dispatch(const TBuilt& built) {
  const std::uint32_t jobId = built.Status.Id->GetValue();
  std::vector<std::shared_ptr<TEntry>> entries;
  {
    TMutexLock lock(mutex_);
    auto it = subscriptions_.find(jobId);
    if (it == subscriptions_.end()) return;
    entries = it->second;
  }
  std::optional<TPrintJobStatus> gone;
  std::vector<std::shared_ptr<TEntry>> ended;
  for (const auto& entry : entries) {
    TMutexLock call(callMutex_);
    if (!entry->Active) continue;
    const TPrintJobStatus* status = StatusFor(*entry, built, gone);
    if (!status) continue;
    const bool last = IsLastStatus(*status);
    if (last) ended.push_back(entry);
    try {
      entry->Callback(jobId, *status, last);
    } catch (const std::exception& e) {
      Log(TEventType::Error,
          fmt::format("Error in Print Jobs Watcher. A job status callback failed: {}", e.what()));
    } catch (...) {
      Log(TEventType::Error, "Error in Print Jobs Watcher. A job status callback failed.");
    }
  }
  if (ended.empty()) return;
  // A job's subscriptions end with its final status; one made meanwhile by another thread stays.
  TMutexLock lock(mutex_);
  auto it = subscriptions_.find(jobId);
  if (it == subscriptions_.end()) return;
  for (const auto& entry : ended) {
    entry->Active = false;
    std::erase(it->second, entry);
  }
  if (it->second.empty()) subscriptions_.erase(it);
}

void TPrintJobsWatcher::Log(TEventType type, const std::string& message) {
  if (eventLog_) eventLog_->Write(type, message);
}

}  // namespace kestrane
