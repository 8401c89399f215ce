#pragma once
// Tells subscribers when a printer is added, changed or deleted, when the default printer changes
// and when the printer list is refreshed on request.
//
// One thread reads the spooler's server-wide change subscription and turns each batch into one event
// per printer (with the list-refresh event first when the list changed); a second thread polls the
// default printer. Every dispatch runs with the watcher's re-entrant lock held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Mutex.h"
#include "platform/cups/CupsNotifications.h"
#include "platform/cups/SpoolerPrinters.h"
#include "printing/watchers/DefaultPrinterWatcher.h"
#include "printing/watchers/PrintersManager.h"
#include "printing/queries/PrintJobStatusNames.h"
#include "printing/queries/VexTypes.h"

namespace kestrane {

class TEventLog;
enum class TEventType;

// PRINTER_CHANGE_ADD_PRINTER, _SET_PRINTER and _DELETE_PRINTER come with the spooler's notifications;
// PRINTER_CHANGE_FAILED_CONNECTION_PRINTER (printing/queries/PrintJobStatusNames.h) is the watcher's own.

// `update` is borrowed for the call; `last` is always false.
using TPrintUpdateEvent = std::function<void(std::uint32_t evtType, const TExtendedInfoPrinter& update, bool last)>;

using IPrinterEventSource = IChangeEventSource;

// The spooler's description of one queue; nothing when it does not know the queue (any more).
using TPrinterReader = std::function<std::optional<TSpoolerPrinter>(const std::string& name)>;

// Where the watcher gets its events, printer descriptions and default printer; the spooler unless a
// test says otherwise.
struct TPrintersWatcherSources {
  // Raises when the spooler cannot be reached or refuses the subscription. First called by Start; the
  // source then moves to the watcher's thread.
  std::function<std::unique_ptr<IPrinterEventSource>()> OpenEvents;
  // Called on the watcher's own thread.
  std::function<TPrinterReader()> OpenReader;
  // Called once by Start; the reader then moves to the default-printer thread.
  std::function<TDefaultPrinterReader()> OpenDefaultReader;
  std::chrono::milliseconds PollInterval = TCupsChangeSubscription::PollInterval;
  std::chrono::milliseconds DefaultPollInterval{1000};
  std::chrono::milliseconds FirstRetry{500};
  std::chrono::milliseconds LastRetry{10000};

  // With `shared`, the subscription is the one every watcher given it reads.
  static TPrintersWatcherSources Spooler(std::shared_ptr<TSharedChangeEvents> shared = nullptr);
};

class TPrintersWatcher {
 public:
  using TToken = std::uint64_t;

  // eventLog is borrowed and may be null. Nothing runs until Start.
  explicit TPrintersWatcher(TEventLog* eventLog, TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler());
  // Stops every thread; no callback runs after it returns.
  ~TPrintersWatcher();
  TPrintersWatcher(const TPrintersWatcher&) = delete;
  TPrintersWatcher& operator=(const TPrintersWatcher&) = delete;

  // Subscribes to the spooler's changes before it returns (or logs why it cannot, and keeps trying).
  void Start();
  // Any thread. Events whose flags share a bit with `mask` reach the callback. 0 (no subscription) for an empty
  // callback or once the watcher is being destroyed.
  TToken Subscribe(std::uint32_t mask, TPrintUpdateEvent callback);
  // Waits for a callback in flight when called from another thread; inside a callback the entry is
  // skipped for the rest of the dispatch.
  void Unsubscribe(TToken token);
  // Dispatches the list-refresh event on the calling thread before returning.
  void RefreshPrinters();

  // Set before Start. Told whether the spooler can be reached: by Start, then at each change, on the
  // watcher's own thread.
  std::function<void(bool reachable)> OnSpoolerReachable;

 private:
  struct TEntry {
    TToken Token = 0;
    TPrintUpdateEvent Callback;
    bool Active = true;  // under lock_
  };
  struct TPrinterChange {
    std::string Printer;
    std::uint32_t Flags = 0;
  };

  // False after a failure, which is logged unless the spooler was already known to be down.
  bool OpenEvents(std::unique_ptr<IPrinterEventSource>& events, bool down);
  void PollLoop(std::unique_ptr<IPrinterEventSource> events, bool down);
  void Deliver(const TChangeBatch& batch, TPrinterReader& reader);
  TExtendedInfoPrinter Describe(TPrinterReader& reader, const TPrinterChange& change);
  void ListRefreshed();
  void DefaultPrinterChanged(const std::string& value);
  void Dispatch(std::uint32_t flags, const TExtendedInfoPrinter& description);
  bool WaitForStop(std::chrono::milliseconds period);
  void Log(TEventType type, const std::string& message);
  void Reachable(bool reachable);

  TEventLog* eventLog_;
  TPrintersWatcherSources sources_;

  // Guards the subscriptions and every dispatch. Re-entered on purpose: a callback may (un)subscribe,
  // and the list-refresh event is dispatched from inside a default-printer or batch dispatch.
  TRecursiveMutex lock_;
  // Masks in the order of their first subscription, callbacks in subscription order.
  std::vector<std::pair<std::uint32_t, std::vector<std::shared_ptr<TEntry>>>> subscriptions_ GUARDED_BY(lock_);
  TToken nextToken_ GUARDED_BY(lock_) = 1;

  TMutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopping_ GUARDED_BY(stopMutex_) = false;
  bool started_ GUARDED_BY(stopMutex_) = false;
  std::thread poller_;

  std::unique_ptr<TPrintersManager> manager_;
  std::unique_ptr<TDefaultPrinterWatcher> defaultWatcher_;
};

}  // namespace kestrane
