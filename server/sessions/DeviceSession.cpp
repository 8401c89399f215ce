/*
 * Clamps a page's connect time-out to the session bound and counts session slots per page and in
 * all under one mutex; each slot from Take calls Give when destroyed.
 */
#include "server/sessions/DeviceSession.h"

#include <algorithm>

namespace kestrane {

int SessionConnectTimeout(std::int64_t requested) {
  if (requested <= 0) return kSessionConnectLimitMs;
  return static_cast<int>(std::min<std::int64_t>(requested, kSessionConnectLimitMs));
}

std::unique_ptr<TSessionSlots::TSlot> TSessionSlots::Take(const void* page) {
  std::lock_guard guard(lock_);
  auto& ofPage = byPage_[page];
  if (ofPage >= perPage_ || held_ >= total_) {
    // The [] above inserted a zero count for a new page; erasing it on refusal keeps refused pages
    // out of the map.
    if (ofPage == 0) byPage_.erase(page);
    return nullptr;
  }
  ++ofPage;
  ++held_;
  return std::make_unique<TSlot>(shared_from_this(), page);
}

void TSessionSlots::Give(const void* page) {
  std::lock_guard guard(lock_);
  --held_;
  const auto it = byPage_.find(page);
  if (it != byPage_.end() && --it->second == 0) byPage_.erase(it);
}

}  // namespace kestrane
