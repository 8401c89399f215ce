#pragma once
// What the serial, TCP and Bluetooth sessions share: their options, the guard that keeps device events
// away from a handler that is gone, and the release of device objects on the GUI thread.
//
// Device input and open retries reach a session on the GUI thread, while the session may be destroyed
// on its connection's thread when the page goes away. The guard turns every such event into nothing
// once the handler is gone, and the device objects, which are read on the GUI thread, are released
// there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/GuiBridge.h"
#include "devices/Bluetooth.h"
#include "devices/SerialPort.h"
#include "devices/SerialPorts.h"

namespace kestrane {

inline constexpr const char* kErrDeviceClosed = "The device closed the connection.";
inline constexpr const char* kErrQuorvane = "Feature not supported by Quorvane";
inline constexpr const char* kErrTooManySessions =
    "Too many device sessions are open: at most %d for one page and %d in all.";

// How many TCP and Bluetooth sessions are open, per page and in all: each holds a socket and a reader
// thread, so neither one page nor all of them together may open them without end.
class TSessionSlots : public std::enable_shared_from_this<TSessionSlots> {
 public:
  explicit TSessionSlots(std::size_t perPage = 32, std::size_t total = 256) : perPage_(perPage), total_(total) {}

  // Held while a session is open; gives its place back when destroyed.
  class TSlot {
   public:
    TSlot(std::shared_ptr<TSessionSlots> owner, const void* page) : owner_(std::move(owner)), page_(page) {}
    ~TSlot() { owner_->Give(page_); }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;

   private:
    std::shared_ptr<TSessionSlots> owner_;
    const void* page_;
  };

  // A place for one more session of `page`; null when the page, or all pages together, hold the most.
  std::unique_ptr<TSlot> Take(const void* page);
  std::size_t PerPage() const { return perPage_; }
  std::size_t Total() const { return total_; }

 private:
  void Give(const void* page);

  const std::size_t perPage_;
  const std::size_t total_;
  std::mutex lock_;
  std::map<const void*, std::size_t> byPage_;  // guarded by lock_
  std::size_t held_ = 0;                       // guarded by lock_
};

// A connect holds the GUI thread, so it is bounded even when the page sets no time-out of its own.
inline constexpr int kSessionConnectLimitMs = 10000;
// The connect time-out of a session: the page's time-out in milliseconds, at most the bound; no limit
// of its own (0 or less) gives the bound.
int SessionConnectTimeout(std::int64_t requested);

using TSerialPortMaker = std::function<std::unique_ptr<TSerialPort>(const TSerialSettings&, const TSerialPorts&)>;

struct TDeviceSessionOptions {
  // Where device input and retries are delivered; the application's GUI thread, which must outlive
  // every connection. Without one the sessions are not served.
  IGuiBridge* gui = nullptr;
  // The ports a serial session may name.
  TSerialPorts serialPorts;
  // Makes the port of a serial session; empty: a TSerialPort.
  TSerialPortMaker makeSerialPort;
  // How long a serial port is tried, and how often.
  std::chrono::milliseconds serialOpenLimit = kSerialOpenLimit;
  std::chrono::milliseconds serialRetryInterval = kSerialOpenPause;
  TRfcommConnector rfcommConnector = ConnectRfcomm;
  // Shared by every page the options serve.
  std::shared_ptr<TSessionSlots> sessionSlots = std::make_shared<TSessionSlots>();
};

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
