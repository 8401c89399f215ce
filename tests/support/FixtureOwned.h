#pragma once
// A watcher that a fixture shares with the dispatchers it builds but destroys itself, on the test's
// thread, after they have gone. A handler that one of the watcher's callbacks still holds lets go of
// it on the watcher's own thread; were that the last share, the watcher would be freed on a thread it
// has to join. The application hands that last release to its GUI thread; a fixture keeps it.

#include <memory>
#include <utility>

namespace kestrane::test {

template <class T>
class TFixtureOwned {
 public:
  template <class... Args>
  explicit TFixtureOwned(Args&&... args) : object_(std::make_unique<T>(std::forward<Args>(args)...)) {}

  // Shares that never free the object: the fixture's own destruction does, and its destructor waits
  // for every callback in flight.
  std::shared_ptr<T> Shared() const { return std::shared_ptr<T>(object_.get(), [](T*) {}); }

 private:
  std::unique_ptr<T> object_;
};

}  // namespace kestrane::test
