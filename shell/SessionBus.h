#pragma once
// The desktop's session bus, which the tray icon and the desktop's settings are reached through. A
// login without one (a display started by hand, a remote X session) would have each library autolaunch
// a bus (dbus-launch and a dbus-daemon) that lives on after the agent has quit. The agent starts a bus
// of its own instead, names it in DBUS_SESSION_BUS_ADDRESS for everything it uses, and stops it when
// it goes.

#include <string>

#include "platform/system/ChildProcess.h"

namespace kestrane {

class TOwnSessionBus {
 public:
  // Starts a bus only when there is a display to need one and no session bus: neither
  // DBUS_SESSION_BUS_ADDRESS nor the login's bus socket ($XDG_RUNTIME_DIR/bus). Call it before any
  // other thread runs: it sets the environment. A bus that cannot be started leaves things as they were.
  TOwnSessionBus();
  // Stops the bus this object started.
  ~TOwnSessionBus();
  TOwnSessionBus(const TOwnSessionBus&) = delete;
  TOwnSessionBus& operator=(const TOwnSessionBus&) = delete;

  // The bus's process, -1 when none was started.
  pid_t Pid() const { return bus_.pid; }

 private:
  void Stop();

  TSpawnedProcess bus_;
};

}  // namespace kestrane
