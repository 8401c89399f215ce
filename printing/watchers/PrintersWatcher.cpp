#include "printing/watchers/PrintersWatcher.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/EventLog.h"
#include "core/Exceptions.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerError.h"
#include "printing/watchers/PrinterChangeInfo.h"

namespace kestrane {

namespace {

constexpr const char* kListRefreshed = "Printers_List_Refreshed";

// Additions, deletions and changes of a queue's configuration change what a printer list shows;
// state changes (idle, printing, stopped) do not.
bool ChangesTheList(const std::string& event) {
  return event == "printer-added" || event == "printer-deleted" || event == "printer-modified" ||
         event == "printer-config-changed";
}

// Passes the batches on and notes those after which the server's default may differ.
class TNotingEvents : public IChangeEventSource {
 public:
  TNotingEvents(std::unique_ptr<IChangeEventSource> events, std::shared_ptr<std::atomic<bool>> printersChanged)
      : events_(std::move(events)), printersChanged_(std::move(printersChanged)) {}
  TChangeBatch Poll() override { return Noted(events_->Poll()); }
  TChangeBatch PollAtMostAged(std::chrono::milliseconds maxAge) override {
    return Noted(events_->PollAtMostAged(maxAge));
  }

 private:
  TChangeBatch Noted(TChangeBatch batch) {
    const bool printers = std::any_of(batch.Events.begin(), batch.Events.end(),
                                      [](const TChangeEvent& e) { return (e.Flags & PRINTER_CHANGE_PRINTER) != 0; });
    if (batch.Discarded || printers) *printersChanged_ = true;
    return batch;
  }

  std::unique_ptr<IChangeEventSource> events_;
  std::shared_ptr<std::atomic<bool>> printersChanged_;
};

}  // namespace

TPrintersWatcherSources TPrintersWatcherSources::Spooler(std::shared_ptr<TSharedChangeEvents> shared) {
  TPrintersWatcherSources sources;
  // The server's default changes only with the spooler's printers: between their events it is not
  // asked again. A new subscription may have missed some.
  auto printersChanged = std::make_shared<std::atomic<bool>>(true);
  sources.OpenEvents = [shared, printersChanged]() -> std::unique_ptr<IPrinterEventSource> {
    *printersChanged = true;
    return std::make_unique<TNotingEvents>(shared ? shared->OpenReader() : OpenSpoolerChangeEvents(), printersChanged);
  };
  sources.OpenReader = []() -> TPrinterReader {
    auto connection = std::make_shared<std::unique_ptr<TCupsConnection>>();
    return [connection](const std::string& name) {
      if (!*connection) *connection = std::make_unique<TCupsConnection>();
      return GetSpoolerPrinter(**connection, name);
    };
  };
  sources.OpenDefaultReader = [printersChanged] {
    return SpoolerDefaultPrinterReader([printersChanged] { return printersChanged->exchange(false); });
  };
  return sources;
}

TPrintersWatcher::TPrintersWatcher(TEventLog* eventLog, TPrintersWatcherSources sources)
    : eventLog_(eventLog), sources_(std::move(sources)) {
  manager_ = std::make_unique<TPrintersManager>([this] { ListRefreshed(); });
  defaultWatcher_ = std::make_unique<TDefaultPrinterWatcher>(
      sources_.OpenDefaultReader, sources_.DefaultPollInterval,
      [this](const std::string& value) { DefaultPrinterChanged(value); });
}

TPrintersWatcher::~TPrintersWatcher() {
  defaultWatcher_->Stop();
  {
    TMutexLock lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  if (poller_.joinable()) poller_.join();
  TRecursiveMutexLock lock(lock_);
  subscriptions_.clear();
}

void TPrintersWatcher::Start() {
  {
    TMutexLock lock(stopMutex_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  // Both first steps ask the spooler: Subscribe must not wait for that. Subscribed here, every change
  // after Start is reported.
  defaultWatcher_->Start();
  std::unique_ptr<IPrinterEventSource> events;
  const bool down = !OpenEvents(events, false);
  Reachable(!down);
  TMutexLock lock(stopMutex_);
  if (!stopping_)
    poller_ = std::thread([this, events = std::move(events), down]() mutable { PollLoop(std::move(events), down); });
}

bool TPrintersWatcher::OpenEvents(std::unique_ptr<IPrinterEventSource>& events, bool down) {
  try {
    events = sources_.OpenEvents();
    return true;
  } catch (const std::exception& e) {
    // An outage is logged once, not at every retry.
    if (!down)
      Log(TEventType::Error, fmt::format("In PrintersWatcher OS Error: {}. Description: {}", SpoolerErrorCode(e), e.what()));
    return false;
  }
}

TPrintersWatcher::TToken TPrintersWatcher::Subscribe(std::uint32_t mask, TPrintUpdateEvent callback) {
  if (!callback) return 0;
  {
    TMutexLock lock(stopMutex_);
    if (stopping_) return 0;
  }
  auto entry = std::make_shared<TEntry>();
  entry->Callback = std::move(callback);
  TRecursiveMutexLock lock(lock_);
  entry->Token = nextToken_++;
  auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s.first == mask; });
  if (it == subscriptions_.end()) it = subscriptions_.insert(subscriptions_.end(), {mask, {}});
  it->second.push_back(entry);
  return entry->Token;
}

// The lock is held for the whole of every dispatch: from another thread this waits for a callback in
// flight; inside a callback (same thread, re-entrant) the dispatch skips the entry from now on.
void TPrintersWatcher::Unsubscribe(TToken token) {
  TRecursiveMutexLock lock(lock_);
  for (auto& [mask, entries] : subscriptions_) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->Token == token; });
    if (found == entries.end()) continue;
    (*found)->Active = false;
    entries.erase(found);
    return;
  }
}

void TPrintersWatcher::RefreshPrinters() {
  if (!manager_) throw Exception("Failed to refresh printers.");
  manager_->Notify();
}

bool TPrintersWatcher::WaitForStop(std::chrono::milliseconds period) {
  TMutexLock lock(stopMutex_);
  return lock.WaitFor(stopChanged_, period, [this]() REQUIRES(stopMutex_) { return stopping_; });
}

void TPrintersWatcher::PollLoop(std::unique_ptr<IPrinterEventSource> events, bool down) {
  TPrinterReader reader;
  std::chrono::milliseconds retry = sources_.FirstRetry;
  while (!WaitForStop(std::chrono::milliseconds(0))) {
    if (!events) {
      if (!OpenEvents(events, down)) {
        down = true;
        if (WaitForStop(retry)) return;
        retry = std::min(retry * 2, sources_.LastRetry);
        continue;
      }
      retry = sources_.FirstRetry;
      // Whatever happened while nobody listened is unknown: the pages reload their lists.
      if (down) {
        ListRefreshed();
        Reachable(true);
      }
      down = false;
    }
    TChangeBatch batch;
    try {
      // The print-jobs watcher may have asked since: an answer as old as our pace is news enough.
      batch = events->PollAtMostAged(sources_.PollInterval);
    } catch (const std::exception& e) {
      Log(TEventType::Error,
          fmt::format("In PrintersWatcher OS Code: {}.\r\nDescription:{}", SpoolerErrorCode(e), e.what()));
      events.reset();
      down = true;
      Reachable(false);
      if (WaitForStop(retry)) return;
      retry = std::min(retry * 2, sources_.LastRetry);
      continue;
    }
    Deliver(batch, reader);
    if (WaitForStop(sources_.PollInterval)) return;
  }
}

void TPrintersWatcher::Deliver(const TChangeBatch& batch, TPrinterReader& reader) {
  if (batch.Discarded) {
    ListRefreshed();
    return;
  }
  // One event per printer of the batch, with everything that happened to it in this batch.
  std::vector<TPrinterChange> changes;
  bool listChanged = false;
  for (const TChangeEvent& e : batch.Events) {
    if ((e.Flags & PRINTER_CHANGE_PRINTER) == 0 || e.Printer.empty()) continue;
    auto it = std::find_if(changes.begin(), changes.end(), [&](const TPrinterChange& c) { return c.Printer == e.Printer; });
    if (it == changes.end()) it = changes.insert(changes.end(), TPrinterChange{e.Printer, 0});
    it->Flags |= e.Flags;
    listChanged = listChanged || ChangesTheList(e.Event);
  }
  std::vector<std::pair<std::uint32_t, TExtendedInfoPrinter>> described;
  for (const TPrinterChange& change : changes) described.emplace_back(change.Flags, Describe(reader, change));
  // The refresh and the batch's events reach every subscriber together, in that order.
  TRecursiveMutexLock lock(lock_);
  if (listChanged) manager_->Notify();
  for (const auto& [flags, description] : described) Dispatch(flags, description);
}

TExtendedInfoPrinter TPrintersWatcher::Describe(TPrinterReader& reader, const TPrinterChange& change) {
  const bool deleted = (change.Flags & PRINTER_CHANGE_DELETE_PRINTER) && !(change.Flags & PRINTER_CHANGE_ADD_PRINTER);
  std::optional<TSpoolerPrinter> printer;
  if (!deleted) {
    try {
      if (!reader) reader = sources_.OpenReader();
      printer = reader(change.Printer);
    } catch (const std::exception& e) {
      reader = nullptr;  // a fresh connection next time
      Log(TEventType::Error,
          fmt::format("In PrintersWatcher OS Error: {}. Description: {}", SpoolerErrorCode(e), e.what()));
    }
  }
  // A queue that is gone (or was deleted again right after the event) is described by its name.
  if (printer && strcasecmp(printer->Name.c_str(), change.Printer.c_str()) == 0) return DescribeChangedPrinter(*printer);
  TExtendedInfoPrinter description;
  description.Name = TNullableString::CreateValue(change.Printer);
  return description;
}

void TPrintersWatcher::ListRefreshed() {
  TExtendedInfoPrinter description;
  description.Parameters = TNullableString::CreateValue(kListRefreshed);
  Dispatch(PRINTER_CHANGE_SET_PRINTER, description);
}

void TPrintersWatcher::DefaultPrinterChanged(const std::string& value) {
  TRecursiveMutexLock lock(lock_);
  manager_->Notify();
  TExtendedInfoPrinter description;
  description.IsDefault = TNullableBoolean::CreateValue(true);
  description.Name = TNullableString::CreateValue(value);
  Dispatch(PRINTER_CHANGE_SET_PRINTER, description);
}

void TPrintersWatcher::Dispatch(std::uint32_t flags, const TExtendedInfoPrinter& description) {
  TRecursiveMutexLock lock(lock_);
  std::vector<std::shared_ptr<TEntry>> entries;
  for (const auto& [mask, list] : subscriptions_)
    if ((mask & flags) != 0) entries.insert(entries.end(), list.begin(), list.end());
  for (const auto& entry : entries) {
    if (!entry->Active || !entry->Callback) continue;
    try {
      entry->Callback(flags, description, false);
    } catch (const std::exception& e) {
      Log(TEventType::Error, fmt::format("In PrintersWatcher: a printer event callback failed: {}", e.what()));
    } catch (...) {
      Log(TEventType::Error, "In PrintersWatcher: a printer event callback failed.");
    }
  }
}

void TPrintersWatcher::Log(TEventType type, const std::string& message) {
  if (eventLog_) eventLog_->Write(type, message);
}

void TPrintersWatcher::Reachable(bool reachable) {
  if (OnSpoolerReachable) OnSpoolerReachable(reachable);
}

}  // namespace kestrane
