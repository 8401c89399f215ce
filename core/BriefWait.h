#pragma once
// Waiting a few microseconds for another thread without sleeping: putting a thread to sleep and waking
// it again costs tens of microseconds on a busy or virtual machine, more than the wait itself when the
// other thread is about to answer. The waiter yields its processor on every round, so a thread that
// needs it (the very one being waited for, on a small machine) still gets it.

#include <sched.h>

#include <chrono>

namespace kestrane {

// Until done() holds or the time is up; whether done() held.
template <class Done>
bool YieldUntil(Done&& done, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::sched_yield();
  }
}

// How long the GUI thread stays awake after work for the next piece: a page's next request usually
// comes within one round trip of its last answer.
inline constexpr std::chrono::microseconds kGuiLinger{200};

}  // namespace kestrane
