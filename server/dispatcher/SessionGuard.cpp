/*
 * Wrapped events share one state with the guard, so ending it silences every copy made of them.
 */
#include "server/dispatcher/SessionGuard.h"

namespace kestrane {

std::function<void()> TSessionGuard::Wrap(std::function<void()> event) const {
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
