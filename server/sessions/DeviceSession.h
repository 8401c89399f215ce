#pragma once
// What the serial, TCP and Bluetooth sessions share: their options and errors, the bound on how many are
// open, and (from the dispatcher, which uses them too) the guard that keeps device events away from a
// handler that is gone and the release of device objects on the GUI thread.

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
#include "server/dispatcher/SessionGuard.h"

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

}  // namespace kestrane
