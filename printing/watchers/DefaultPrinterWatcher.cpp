/*
 * Provides a spooler-backed default-printer reader and a thread that polls any such reader for
 * changes. The reader answers with the user's own default when there is one; otherwise it returns
 * the server's default, cached for a minute unless the callback reports a possible change.
 * Failures yield nothing and drop the connection. Start takes the first reading on the calling
 * thread, then the thread polls at the interval until Stop, reporting only when a successful
 * reading differs from the last successful one.
 */
#include "printing/watchers/DefaultPrinterWatcher.h"

#include <cups/cups.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {

namespace {

// A change of the server's default that came with no event of the spooler still shows within this.
constexpr std::chrono::minutes ServerDefaultLifetime{1};

}  // namespace

TDefaultPrinterReader SpoolerDefaultPrinterReader(std::function<bool()> serverMayHaveChanged) {
  struct TState {
    std::unique_ptr<TCupsConnection> Connection;
    std::optional<std::string> ServerDefault;
    std::chrono::steady_clock::time_point AskedAt;
  };
  // Shared so that every copy of the returned function uses the same cache and connection.
  auto state = std::make_shared<TState>();
  return [state, serverMayHaveChanged = std::move(serverMayHaveChanged)]() -> std::optional<std::string> {
    try {
      std::string name = UserDefaultPrinterName();
      if (!name.empty()) return name;
      // Without a callback every call counts as a possible change, so the cache is never used.
      const bool changed = !serverMayHaveChanged || serverMayHaveChanged();
      if (!changed && state->ServerDefault && std::chrono::steady_clock::now() - state->AskedAt < ServerDefaultLifetime)
        return state->ServerDefault;
      if (!state->Connection) state->Connection = std::make_unique<TCupsConnection>();
      // Cleared before asking, so a failed request leaves no stale value to reuse.
      state->ServerDefault.reset();
      name = DefaultPrinterName(*state->Connection);
      // An empty answer is "no default" only when the spooler said so; a failed request says nothing.
      const ipp_status_t status = cupsLastError();
      // Statuses above IPP_STATUS_OK_CONFLICTING are errors; not-found is the spooler saying there
      // is no default, so "" is cached as a real answer.
      if (name.empty() && status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) {
        state->Connection.reset();
        return std::nullopt;
      }
      state->ServerDefault = name;
      state->AskedAt = std::chrono::steady_clock::now();
      return name;
    } catch (const std::exception&) {
      state->Connection.reset();
      return std::nullopt;
    }
  };
}

TDefaultPrinterWatcher::TDefaultPrinterWatcher(std::function<TDefaultPrinterReader()> openReader,
                                               std::chrono::milliseconds interval, TOnChange onChange)
    : openReader_(std::move(openReader)), interval_(interval), onChange_(std::move(onChange)) {}

TDefaultPrinterWatcher::~TDefaultPrinterWatcher() { Stop(); }

void TDefaultPrinterWatcher::Start() {
  {
    TMutexLock lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  // The default at the start is the one changes are measured against, whatever the thread sees first.
  TDefaultPrinterReader read = openReader_();
  // Read outside the lock; if Stop ran meanwhile, the check below starts no thread.
  std::optional<std::string> first = read();
  TMutexLock lock(mutex_);
  if (stopping_) return;
  thread_ = std::thread([this, read = std::move(read), first = std::move(first)]() mutable { Run(read, first); });
}

void TDefaultPrinterWatcher::Stop() {
  {
    TMutexLock lock(mutex_);
    stopping_ = true;
  }
  // Wakes the thread's wait at once instead of after the interval.
  changed_.notify_all();
  std::thread thread;
  {
    TMutexLock lock(mutex_);
    // Joined outside the lock, because the thread's WaitForStop needs the mutex to see stopping_
    // and return.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

bool TDefaultPrinterWatcher::WaitForStop(std::chrono::milliseconds period) {
  TMutexLock lock(mutex_);
  return lock.WaitFor(changed_, period, [this]() REQUIRES(mutex_) { return stopping_; });
}

void TDefaultPrinterWatcher::Run(TDefaultPrinterReader& read, std::optional<std::string> last) {
  while (!WaitForStop(interval_)) {
    std::optional<std::string> value = read();
    // A failed reading keeps the last value: after "A", a failure, then "B", the change to "B" is
    // still reported. If the first reading failed, the first success only sets the baseline.
    if (!value) continue;
    if (last && *value != *last) onChange_(*value);
    last = std::move(value);
  }
}

}  // namespace kestrane
