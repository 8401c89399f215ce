#pragma once
// The one owner of the scanner library: its own thread makes every sane_* call, taking tasks from a
// queue in order. Scans are read in chunks, each chunk one task, so listing and describing scanners
// fits between the reads of a running scan. Created and freed by the tray form with its services;
// handlers hold it while they live.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Json.h"
#include "platform/sane/SaneLibrary.h"

namespace kestrane {

inline constexpr const char* kErrTwainNotInstalledList = "Twain is not installed. Cannot retrieve scanner devices.";
inline constexpr const char* kErrTwainNotInstalled = "Twain is not installed.";
inline constexpr const char* kErrScannerNameMissing = "The scanner name `%s` does not exist.";

using TSaneTask = std::function<void(TSaneLibrary&)>;

class TScannersWatcher {
 public:
  // Opens the library on the watcher's thread when it is first needed (libsane and its backends' libraries
  // are not mapped by an agent nobody scans with); a library that cannot be opened leaves the watcher
  // running without one, so every scanner operation answers that scanning is not installed.
  explicit TScannersWatcher(std::string libraryFile = kSaneLibraryName);
  // Runs what is queued (a scan whose handler is gone ends there), then ends the library and the thread.
  ~TScannersWatcher();
  TScannersWatcher(const TScannersWatcher&) = delete;
  TScannersWatcher& operator=(const TScannersWatcher&) = delete;

  // Whether the library opened; opens it first when nothing has asked for it yet, and waits for that.
  bool Installed();

  // The name of every scanner, in the library's order; any thread, waits for the answer.
  std::vector<std::string> GetScannerNames();
  // The information records of every scanner (empty name) or of the one named, ignoring case.
  Json GetScannersInfo(const std::string& name);

  // Runs task on the watcher's thread and waits; what it throws is thrown here. Inline when called
  // there. Throws Exception(notInstalled) when there is no library.
  void Invoke(const TSaneTask& task, const char* notInstalled);
  // Queues task without waiting; dropped when there is no library.
  void Post(TSaneTask task);
  bool OnWatcherThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop(const std::string& libraryFile);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TSaneTask> queue_;
  bool stopping_ = false;
  bool wanted_ = false;  // something asked for the library
  bool opened_ = false;  // the thread has tried to open it; installed_ says whether it did
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace kestrane
