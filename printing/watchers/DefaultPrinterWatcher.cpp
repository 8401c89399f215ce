#include "printing/watchers/DefaultPrinterWatcher.h"

#include <cups/cups.h>

#include <exception>
#include <memory>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {

TDefaultPrinterReader SpoolerDefaultPrinterReader() {
  auto connection = std::make_shared<std::unique_ptr<TCupsConnection>>();
  return [connection]() -> std::optional<std::string> {
    try {
      if (!*connection) *connection = std::make_unique<TCupsConnection>();
      std::string name = DefaultPrinterName(**connection);
      // An empty answer is "no default" only when the spooler said so; a failed request says nothing.
      const ipp_status_t status = cupsLastError();
      if (name.empty() && status > IPP_STATUS_OK_CONFLICTING && status != IPP_STATUS_ERROR_NOT_FOUND) {
        connection->reset();
        return std::nullopt;
      }
      return name;
    } catch (const std::exception&) {
      connection->reset();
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
  changed_.notify_all();
  std::thread thread;
  {
    TMutexLock lock(mutex_);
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
    if (!value) continue;
    if (last && *value != *last) onChange_(*value);
    last = std::move(value);
  }
}

}  // namespace kestrane
