#pragma once
// One reader thread per open device link (TCP, Bluetooth, serial). It waits on the device and on a
// wake-up descriptor, collects what arrives in a guarded buffer and tells the link's owner on the GUI
// thread by posting a notification that holds only a weak handle: the reader never waits for the GUI
// thread, and a notification that runs after the link has closed reaches nobody.
//
// A burst is delivered at the latest `window` after its first byte, or at once when `byteCap` bytes
// are held; while that much waits to be fetched the device is not read (the sender is held back
// rather than the buffer growing). A peer that closes, or a read that fails, ends reading: what is
// held is delivered, then the closed notification follows once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/GuiBridge.h"

namespace kestrane {

using TLinkEvent = std::function<void()>;

inline constexpr std::size_t kReaderByteCap = 1024 * 1024;
inline constexpr std::chrono::milliseconds kReaderWindow{100};

struct TDeviceReaderOptions {
  std::size_t readSize = 8192;  // the largest single read
  std::size_t byteCap = kReaderByteCap;
  std::chrono::milliseconds window = kReaderWindow;
};

class TDeviceReader {
 public:
  // Starts reading fd, which stays the caller's and must stay open until Stop has returned.
  // onData and onClosed run on the GUI thread; either may be empty.
  TDeviceReader(int fd, IGuiBridge& gui, TDeviceReaderOptions options, TLinkEvent onData, TLinkEvent onClosed);
  ~TDeviceReader();
  TDeviceReader(const TDeviceReader&) = delete;
  TDeviceReader& operator=(const TDeviceReader&) = delete;

  // Every byte held so far; the buffer is emptied and a reader paused at the cap goes on.
  std::string Take();
  // The peer closed or a read failed; no more bytes will come.
  bool Ended() const;
  // The errno of the read that failed, 0 when the peer closed or reading goes on.
  int ReadError() const;
  // Wakes the reader and waits for it to end. Notifications still queued then reach nobody.
  // Called on the GUI thread, like the notifications, so none is running meanwhile.
  void Stop();

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace kestrane
