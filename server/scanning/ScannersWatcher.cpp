/*
 * Runs every scanner-library call on one thread. The constructor starts the thread, which sleeps
 * until Installed is first called or the watcher is destroyed, then tries once to open the library
 * and serves a first-in, first-out queue of tasks. Post queues a task; Invoke queues one and
 * blocks on a promise until it has run, rethrowing what it threw. One mutex guards the queue and
 * flags, and one condition variable wakes both the thread and callers waiting in Installed.
 * Destruction sets stopping_, lets the queue drain, then frees the library.
 */
#include "server/scanning/ScannersWatcher.h"

#include <fmt/printf.h>

#include <exception>
#include <future>

#include "core/TextUtils.h"
#include "server/scanning/ScannerInfo.h"

namespace kestrane {

TScannersWatcher::TScannersWatcher(std::string libraryFile) {
  thread_ = std::thread([this, libraryFile] { Loop(libraryFile); });
}

TScannersWatcher::~TScannersWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The first caller sets wanted_ and wakes the loop; every caller then blocks until the thread has
// tried the open. Post and Invoke both call this, so the first scanner operation triggers the
// open.
bool TScannersWatcher::Installed() {
  std::unique_lock lock(mutex_);
  if (!wanted_) {
    wanted_ = true;
    wake_.notify_all();
  }
  wake_.wait(lock, [this] { return opened_; });
  return installed_;
}

void TScannersWatcher::Loop(const std::string& libraryFile) {
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || wanted_; });
    if (!wanted_) {
      // Ended before anyone asked: nothing was opened, and a late question gets "not installed".
      opened_ = true;
      return;
    }
  }
  std::unique_ptr<TSaneLibrary> library;
  try {
    library = std::make_unique<TSaneLibrary>(libraryFile);
  } catch (const std::exception&) {
    // A failed open leaves library null and installed_ false, so Post drops tasks and Invoke
    // throws; no task is ever run against a null library.
    library.reset();
  }
  {
    std::lock_guard lock(mutex_);
    installed_ = library != nullptr;
    opened_ = true;
  }
  wake_.notify_all();
  for (;;) {
    TSaneTask task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and everything queued has run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task(*library);
    } catch (const std::exception&) {
      // Tasks report their own failures; one that throws must not end the thread.
    }
  }
  library.reset();
}

void TScannersWatcher::Post(TSaneTask task) {
  if (!Installed()) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void TScannersWatcher::Invoke(const TSaneTask& task, const char* notInstalled) {
  if (!Installed()) throw Exception(notInstalled);
  // Waiting on the future from the watcher's own thread would block the only thread that could run
  // the task.
  if (OnWatcherThread()) throw Exception("A scanner task waited for its own thread");
  std::promise<void> done;
  auto result = done.get_future();
  // Capturing task and done by reference holds because this call does not return before
  // result.get() does.
  Post([&task, &done](TSaneLibrary& library) {
    try {
      task(library);
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}

std::vector<std::string> TScannersWatcher::GetScannerNames() {
  std::vector<std::string> names;
  Invoke(
      [&names](TSaneLibrary& library) {
        for (const auto& device : library.Devices()) names.push_back(device.name);
      },
      kErrTwainNotInstalledList);
  return names;
}

Json TScannersWatcher::GetScannersInfo(const std::string& name) {
  Json records = Json::array();
  Invoke(
      [&](TSaneLibrary& library) {
        const auto devices = library.Devices();
        std::vector<TSaneDeviceName> chosen;
        if (name.empty()) {
          chosen = devices;
        } else {
          for (const auto& device : devices)
            if (LowerAscii(device.name) == LowerAscii(name)) {
              chosen.push_back(device);
              break;
            }
          // Thrown inside the task, this reaches the caller through the promise in Invoke.
          if (chosen.empty()) throw Exception(fmt::sprintf(kErrScannerNameMissing, name));
        }
        for (const auto& device : chosen) records.push_back(ScannerInfoRecord(library, device));
      },
      kErrTwainNotInstalledList);
  return records;
}

}  // namespace kestrane
