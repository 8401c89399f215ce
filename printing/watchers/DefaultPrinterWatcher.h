#pragma once
// Polls the user's default printer and reports each change of it. A look-up that fails is no reading
// at all: it neither reports a change nor forgets the last value.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/Mutex.h"

namespace kestrane {

// The default printer's name ("" when there is none); nothing when it cannot be found out now.
using TDefaultPrinterReader = std::function<std::optional<std::string>()>;

// The look-up of the printer list (LPDEST, PRINTER, lpoptions, the server's default) on a connection
// of the calling thread, reopened after a failure. The user's choice costs the spooler nothing; the
// server's default is asked again only when `serverMayHaveChanged` says so (it is reset by the
// question) or the last answer is a minute old.
TDefaultPrinterReader SpoolerDefaultPrinterReader(std::function<bool()> serverMayHaveChanged = nullptr);

class TDefaultPrinterWatcher {
 public:
  using TOnChange = std::function<void(const std::string& value)>;

  // openReader is called once, by Start, which also takes the first reading.
  TDefaultPrinterWatcher(std::function<TDefaultPrinterReader()> openReader, std::chrono::milliseconds interval,
                         TOnChange onChange);
  // Stops the thread; OnChange is not called after it returns.
  ~TDefaultPrinterWatcher();
  TDefaultPrinterWatcher(const TDefaultPrinterWatcher&) = delete;
  TDefaultPrinterWatcher& operator=(const TDefaultPrinterWatcher&) = delete;

  void Start() EXCLUDES(mutex_);
  void Stop() EXCLUDES(mutex_);

 private:
  void Run(TDefaultPrinterReader& read, std::optional<std::string> last);
  bool WaitForStop(std::chrono::milliseconds period) EXCLUDES(mutex_);

  std::function<TDefaultPrinterReader()> openReader_;
  std::chrono::milliseconds interval_;
  TOnChange onChange_;
  TMutex mutex_;
  std::condition_variable changed_;
  bool started_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace kestrane
