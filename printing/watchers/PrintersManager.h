#pragma once
// The one point through which a change of the printer list is announced, on the announcing thread.

#include <functional>
#include <utility>

namespace kestrane {

class TPrintersManager {
 public:
  explicit TPrintersManager(std::function<void()> onChange) : OnChange(std::move(onChange)) {}

  void Notify() {
    if (OnChange) OnChange();
  }

  std::function<void()> OnChange;
};

}  // namespace kestrane
