/*
 * Caps a session's connect timeout, and wraps events so that none runs after the session has
 * ended.
 */
#include "server/DeviceSession.h"

#include <algorithm>

namespace kestrane {

// Zero or negative asks for the limit, and larger requests are capped at it.
int SessionConnectTimeout(std::int64_t requested) {
  if (requested <= 0) return kSessionConnectLimitMs;
  return static_cast<int>(std::min<std::int64_t>(requested, kSessionConnectLimitMs));
}

std::function<void()> TSessionGuard::Wrap(std::function<void()> event) const {
  // The event runs under the state lock, so End waits for a running event, and once End has run
  // every wrapped event does nothing.
  return [state = state_, event = std::move(event)] {
    std::lock_guard guard(state->lock);
    if (state->alive) event();
  };
}

void TSessionGuard::End() {
  std::lock_guard guard(state_->lock);
  state_->alive = false;
}

}  // namespace kestrane
