#pragma once
// What each queue offers, kept between the jobs of a process. Reading it afresh asks the spooler for the
// queue's whole description, its media database above all, which takes longer than sending a small job.
// An entry serves only while the spooler states the same configuration time for its queue, so a queue
// that was changed, or deleted and made again, is read afresh. The user's saved options come with an
// entry only while the option files they were read from hold the same: the user changes them
// without the spooler knowing.

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "core/Mutex.h"
#include "platform/cups/PrinterCapabilities.h"

namespace kestrane {

class TPrinterCapabilitiesCache {
 public:
  // Past this age an entry is read afresh: not every change to what a queue takes moves its
  // configuration time (filters installed, then the spooler restarted).
  static constexpr std::chrono::seconds MaxAge{10};

  // As ReadPrinterCapabilities; any thread.
  TPrinterCapabilities Read(TCupsConnection& connection, const std::string& printer, bool hasDriver = true);

 private:
  struct TEntry {
    std::time_t ConfigTime = 0;
    bool HasDriver = true;
    std::chrono::steady_clock::time_point ReadAt;
    TPrinterCapabilities Capabilities;  // with the saved options
    std::optional<std::string> OptionFiles;
  };

  TMutex mutex_;
  // Only queues the spooler knows get an entry, so the map is as bounded as the spooler's own list.
  std::map<std::string, TEntry> entries_ GUARDED_BY(mutex_);
};

}  // namespace kestrane
