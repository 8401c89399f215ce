/*
 * Checks that TOwnSessionBus starts a private session bus only for a login with an X display and
 * no bus address, publishes the new bus's address in the environment while it lives, and that the
 * bus process ends once the object is destroyed. Each case sets the runtime folder, display and
 * bus address through scoped environment changes that are undone when the test ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "shell/SessionBus.h"
#include "support/ProcessEnd.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// A login as the agent may find it: a display or none, a session bus or none (the runtime folder is
// empty, so it holds no bus socket).
struct TBusCase {
  const char* name;
  std::optional<std::string> display;
  std::optional<std::string> address;
  bool starts;
};

class SessionBus : public ::testing::TestWithParam<TBusCase> {};

TEST_P(SessionBus, IsStartedOnlyWhenADisplayHasNoneAndStopsWithTheObject) {
  const test::TempDir runtime;
  const test::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().string());
  const test::ScopedEnv display("DISPLAY", GetParam().display);
  // Unset, so only DISPLAY decides whether the login has a display.
  const test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", GetParam().address);
  pid_t pid = -1;
  {
    const TOwnSessionBus bus;
    pid = bus.Pid();
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!GetParam().starts) {
      EXPECT_EQ(pid, -1);
      EXPECT_EQ(named ? std::optional<std::string>(named) : std::nullopt, GetParam().address);
      // Nothing was started, so there is no process whose end could be checked.
      return;
    }
    ASSERT_GT(pid, 0);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named).rfind("unix:", 0), 0u) << named;
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the bus runs while the object lives";
  }
  // Runs after the braces, once the bus object has been destroyed.
  EXPECT_TRUE(test::Ends(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SessionBus,
    ::testing::Values(TBusCase{"DisplayWithoutBus", ":99", std::nullopt, true},
                      TBusCase{"DisplayWithBus", ":99", "unix:path=/nonexistent/bus", false},
                      TBusCase{"NoDisplay", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
