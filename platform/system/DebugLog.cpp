/*
 * Writes debug lines to std::clog under one lock, so concurrent callers' lines do not interleave.
 */
#include "platform/system/DebugLog.h"

#include <iostream>
#include <mutex>

namespace kestrane {

void DebugLog(std::string_view line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::clog << "debug: " << line << '\n';
}

}  // namespace kestrane
