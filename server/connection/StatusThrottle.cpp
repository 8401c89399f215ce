/*
 * Admit drops a repeated status and spaces reports of receiving data by the interval, under one
 * mutex so any thread may ask.
 */
#include "server/connection/StatusThrottle.h"

namespace kestrane {

bool TStatusThrottle::Admit(TServerStatus status, TClock::time_point now) {
  std::lock_guard guard(mutex_);
  if (last_ == status) return false;
  if (status == ssReceivingData) {
    if (lastReceiving_ && now - *lastReceiving_ < interval_) return false;
    lastReceiving_ = now;
  }
  last_ = status;
  return true;
}

}  // namespace kestrane
