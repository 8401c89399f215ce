#pragma once
// The guard that keeps events away from a handler that is gone, and the release of objects on the GUI
// thread; the dispatcher's own thread, the device sessions and the scan jobs use both.
//
// Device input and open retries reach a session on the GUI thread, while the session may be destroyed
// on its connection's thread when the page goes away. The guard turns every such event into nothing
// once the handler is gone, and the device objects, which are read on the GUI thread, are released
// there.

#include <functional>
#include <memory>
#include <mutex>

#include "core/GuiBridge.h"

namespace kestrane {

class TSessionGuard {
 public:
  // The event runs only while the guard has not ended, and never while End runs on another thread.
  std::function<void()> Wrap(std::function<void()> event) const;
  // Later events do nothing; an event running on another thread is waited for. An event may end the
  // guard itself (its handler finishing inside it).
  void End();

 private:
  struct TState {
    std::recursive_mutex lock;
    bool alive = true;
  };
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// Releases a device object on the GUI thread: at once when called there, else queued without waiting
// (a bridge that has stopped releases it on the spot, with nothing left running on the GUI thread).
template <class T>
void ReleaseOnGui(IGuiBridge* gui, std::unique_ptr<T> object) {
  if (!object) return;
  if (gui == nullptr || gui->IsGuiThread()) return;  // object goes here
  // Moved into the work, not copied: a copy left here could be the last one, if the GUI thread ran the
  // work first, and the object would then go on this thread while the GUI thread may still use it.
  std::shared_ptr<T> held(std::move(object));
  gui->Post([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace kestrane
