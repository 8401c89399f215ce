/*
 * Starts a private dbus-daemon when a display is set but no session bus is found, reads the
 * address the daemon prints as its first output line, and exports it as DBUS_SESSION_BUS_ADDRESS.
 * The constructor gives up quietly when the daemon cannot be spawned or prints no address in time.
 * Stop runs from the destructor or after a failed start: it sends SIGTERM, sends SIGKILL if the
 * ended descriptor is not readable within kEndMs, then reaps the process and resets its
 * descriptors.
 */
#include "shell/SessionBus.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace kestrane {
namespace {

// How long the bus may take to say its address, and to end when asked.
constexpr int kStartMs = 5000;
constexpr int kEndMs = 2000;

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool HasSessionBus() {
  if (Set("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  // A socket named bus in the runtime folder counts as the login's bus even when the variable is
  // unset.
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool WaitReadable(int fd, int milliseconds) {
  pollfd watched{fd, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // After EINTR the poll is retried with only the time left, so the whole wait stays within the
    // limit. A timeout or an error returns false.
    const int ready = ::poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// The first line the bus writes: its address. Empty when it says nothing in time.
std::string ReadAddress(int fd) {
  std::string line;
  char byte = 0;
  // Reading one byte at a time takes nothing past the newline from the pipe. Each byte gets the
  // full start time, and the line is capped at 4096 bytes.
  while (line.size() < 4096 && WaitReadable(fd, kStartMs)) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == '\n') break;
    line += byte;
  }
  // A line that did not end in a newline, because output ended, time ran out or the cap was hit,
  // counts as no address.
  return byte == '\n' ? line : std::string();
}

}  // namespace

TOwnSessionBus::TOwnSessionBus() {
  if ((!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) || HasSessionBus()) return;
  try {
    bus_ = SpawnProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {});
  } catch (const EChildProcess&) {
    return;  // no dbus-daemon: the libraries do without a bus, as before
  }
  const std::string address = ReadAddress(bus_.io.get());
  if (address.empty()) {
    Stop();
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

TOwnSessionBus::~TOwnSessionBus() { Stop(); }

void TOwnSessionBus::Stop() {
  if (bus_.pid <= 0) return;
  ::kill(bus_.pid, SIGTERM);
  if (!WaitReadable(bus_.ended.get(), kEndMs)) ::kill(bus_.pid, SIGKILL);
  // Retrying on EINTR makes sure the process is reaped before its pid is cleared.
  while (::waitpid(bus_.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  bus_.pid = -1;
  bus_.io.Reset();
  bus_.ended.Reset();
}

}  // namespace kestrane
