/*
 * Runs one thread per reader that polls the device and an eventfd, appends what it reads to a
 * mutex-guarded buffer in TShared, and posts GUI notifications that hold only a weak handle to
 * that state. Take empties the buffer and, when it had reached the cap, writes to the eventfd so
 * the loop starts polling the device again. Stop sets the stop flag, wakes and joins the thread,
 * then clears the events and drops the state, so a notification that runs later finds nothing. End
 * records the end and its errno, delivers what is held, then posts the close.
 */
#include "devices/DeviceReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "core/UniqueFd.h"

namespace kestrane {

struct TDeviceReader::TShared {
  TShared(IGuiBridge& bridge, TDeviceReaderOptions readerOptions) : gui(bridge), options(readerOptions) {}

  IGuiBridge& gui;
  const TDeviceReaderOptions options;
  // Non-blocking, so neither Wake's write nor the loop's drain can block; the counter adds up, so
  // several wakes are drained by one read.
  TUniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stop{false};

  std::mutex lock;
  std::string buffer;  // guarded by lock
  bool ended = false;  // guarded by lock
  int readError = 0;   // guarded by lock

  // Touched on the GUI thread only.
  TLinkEvent onData;
  TLinkEvent onClosed;

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  }
  bool Held() {
    std::lock_guard guard(lock);
    return !buffer.empty();
  }
};

namespace {

using TShared = TDeviceReader::TShared;
using TClock = std::chrono::steady_clock;

// The handler may close the link from inside its own notification, which clears the event it is
// running in; the copies keep the running one alive.
void PostData(const std::shared_ptr<TShared>& shared) {
  std::weak_ptr<TShared> weak = shared;
  shared->gui.Post([weak] {
    const auto self = weak.lock();
    // Bytes already fetched by an earlier Take leave the buffer empty, so this notification is
    // dropped rather than raising onData with nothing to read.
    if (!self || !self->Held()) return;
    if (const TLinkEvent event = self->onData) event();
  });
}

void PostClosed(const std::shared_ptr<TShared>& shared) {
  std::weak_ptr<TShared> weak = shared;
  shared->gui.Post([weak] {
    const auto self = weak.lock();
    if (!self) return;
    if (const TLinkEvent event = self->onClosed) event();
  });
}

void Deliver(const std::shared_ptr<TShared>& shared) {
  if (shared->Held()) PostData(shared);
}

void End(const std::shared_ptr<TShared>& shared, int error) {
  {
    std::lock_guard guard(shared->lock);
    shared->ended = true;
    shared->readError = error;
  }
  Deliver(shared);
  PostClosed(shared);
}

int MillisecondsUntil(TClock::time_point deadline) {
  // Rounded up so that a wait of 0.4 ms becomes 1 ms instead of a zero time-out; a deadline
  // already past gives 0 and poll returns at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void ReadLoop(const std::shared_ptr<TShared>& shared, int fd) {
  const auto& options = shared->options;
  std::string chunk(options.readSize, '\0');
  // When the burst being collected must go out; none while nothing is being collected.
  constexpr auto kNone = TClock::time_point::max();
  auto deadline = kNone;
  for (;;) {
    bool paused;
    {
      std::lock_guard guard(shared->lock);
      paused = shared->buffer.size() >= options.byteCap;
    }
    // A paused device is left out entirely: poll reports a hang-up even when no event is asked for.
    pollfd fds[2] = {{shared->wake.get(), POLLIN, 0}, {paused ? -1 : fd, POLLIN, 0}};
    // With no burst being collected the wait is unbounded (-1); only the device or a wake ends it.
    const int ready = ::poll(fds, 2, deadline != kNone ? MillisecondsUntil(deadline) : -1);
    if (ready < 0 && errno != EINTR) return End(shared, errno);
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto drained = ::read(shared->wake.get(), &count, sizeof count);
    }
    // A Stop wake returns without End, so a link closed by its owner gets no closed notification.
    if (shared->stop) return;
    // POLLNVAL means the descriptor is no longer open.
    if (fds[1].revents & POLLNVAL) return End(shared, EBADF);
    // A hang-up or error also lands here; the read then returns 0 or fails and ends reading.
    if (fds[1].revents != 0) {
      const auto got = ::read(fd, chunk.data(), chunk.size());
      if (got > 0) {
        bool full;
        {
          std::lock_guard guard(shared->lock);
          shared->buffer.append(chunk.data(), static_cast<std::size_t>(got));
          full = shared->buffer.size() >= options.byteCap;
        }
        // The deadline is set by a burst's first byte and never pushed back: with a 100 ms window,
        // bytes at 0 ms and 90 ms both go out at 100 ms.
        if (deadline == kNone) deadline = TClock::now() + options.window;
        if (full) {
          deadline = kNone;
          Deliver(shared);
        }
      } else if (got == 0) {
        return End(shared, 0);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return End(shared, errno);
      }
    }
    if (deadline != kNone && TClock::now() >= deadline) {
      deadline = kNone;
      Deliver(shared);
    }
  }
}

}  // namespace

TDeviceReader::TDeviceReader(int fd, IGuiBridge& gui, TDeviceReaderOptions options, TLinkEvent onData,
                             TLinkEvent onClosed) {
  if (options.readSize == 0) options.readSize = 1;
  // byteCap is raised to at least one read, so the pause test can never stop a single read from
  // fitting.
  if (options.byteCap < options.readSize) options.byteCap = options.readSize;
  shared_ = std::make_shared<TShared>(gui, options);
  if (!shared_->wake) throw Exception("Could not create the reader's wake-up descriptor");
  shared_->onData = std::move(onData);
  shared_->onClosed = std::move(onClosed);
  thread_ = std::thread([shared = shared_, fd] {
    try {
      ReadLoop(shared, fd);
    } catch (...) {
      // Nobody to report to on this thread: the link simply stops receiving.
    }
  });
}

TDeviceReader::~TDeviceReader() { Stop(); }

std::string TDeviceReader::Take() {
  if (!shared_) return {};
  std::string taken;
  bool wasPaused;
  {
    std::lock_guard guard(shared_->lock);
    wasPaused = shared_->buffer.size() >= shared_->options.byteCap;
    taken.swap(shared_->buffer);
  }
  // Only a reader that was paused needs waking; an active one is already polling the device.
  if (wasPaused) shared_->Wake();
  return taken;
}

bool TDeviceReader::Ended() const {
  if (!shared_) return false;
  std::lock_guard guard(shared_->lock);
  return shared_->ended;
}

int TDeviceReader::ReadError() const {
  if (!shared_) return 0;
  std::lock_guard guard(shared_->lock);
  return shared_->readError;
}

void TDeviceReader::Stop() {
  if (!shared_) return;
  shared_->stop = true;
  shared_->Wake();
  if (thread_.joinable()) thread_.join();
  // Cleared after the join, so the thread no longer runs and queued notifications that still find
  // TShared find no event.
  shared_->onData = nullptr;
  shared_->onClosed = nullptr;
  shared_.reset();
}

}  // namespace kestrane
