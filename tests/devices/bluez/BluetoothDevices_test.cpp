/*
 * Runs TBTDeviceManager::GetDevices against a private system bus carrying python-dbusmock's BlueZ
 * template, and compares the JSON line it writes with the expected device list. TPrivateSystemBus
 * makes a temporary folder, writes a bus config there, starts dbus-daemon through TChild, points
 * DBUS_SYSTEM_BUS_ADDRESS at its socket and polls until a connection succeeds. StartMockBluez must
 * run before any Call. The tests cover devices in several pairing states, a bus where nothing owns
 * org.bluez, and an address with no bus behind it.
 */
#include "devices/BluetoothDevices.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/system/GLibHandles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// posix_spawn is handed this environment, so each child sees DBUS_SYSTEM_BUS_ADDRESS as ScopedEnv
// set it.
extern char** environ;

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

// A program the test started, stopped by its process id. Its output goes to a log file.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened onto the log in append mode, so both children can write to their
    // own logs across restarts without truncation.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error goes to the same file, so a failure message lands in the log that the thrown
    // errors quote.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, which is why callers pass full paths; it returns the error
    // number instead of setting errno.
    const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("could not start " + argv[0]);
  }
  // SIGTERM and then waitpid, so the child is reaped and leaves no zombie behind.
  ~TChild() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

 private:
  pid_t pid_ = -1;
};

// A message bus of the test's own, standing in for the system bus: DBUS_SYSTEM_BUS_ADDRESS points at it.
class TPrivateSystemBus {
 public:
  // Members are built in declaration order: folder_ exists before socket_ names a path in it, and
  // the environment is set before any child is spawned.
  TPrivateSystemBus()
      : socket_(folder_ / "system_bus_socket"),
        address_("unix:path=" + socket_.string()),
        environment_("DBUS_SYSTEM_BUS_ADDRESS", address_) {
    const auto config = folder_.Write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    // --nofork keeps dbus-daemon as the spawned process itself, so the pid TChild kills is the
    // daemon.
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                                             "--config-file=" + config.string()},
                    folder_ / "dbus.log");
    // The socket file appears only once the daemon listens, so connecting waits for it; the loop
    // retries every 20 ms for up to 20 s.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!bus_ && std::chrono::steady_clock::now() < giveUp) {
      if (std::filesystem::exists(socket_)) {
        // The message-bus flag makes GIO register with the daemon, so the connection can call
        // other names on it.
        bus_.reset(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
      }
      if (!bus_) std::this_thread::sleep_for(20ms);
    }
    // The daemon's log is quoted, since the reason it failed is only there.
    if (!bus_) throw std::runtime_error("the private bus did not start: " + ReadFile(folder_ / "dbus.log"));
  }

  // Starts python-dbusmock's bluetoothd stand-in and waits until it owns its name.
  void StartMockBluez() {
    mock_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"},
                  folder_ / "dbusmock.log");
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp) {
      // NameHasOwner answers only once the mock holds org.bluez; a failed call gives a null reply,
      // which counts as not owned and is retried.
      GVariant* reply = g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.bluez"), G_VARIANT_TYPE("(b)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (owned) return;
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the BlueZ stand-in did not start: " + ReadFile(folder_ / "dbusmock.log"));
  }

  // Calls the stand-in; `arguments` is GVariant text such as "('hci0', 'Laptop')".
  void Call(const std::string& path, const char* interface, const char* method, const char* arguments) {
    GError* error = nullptr;
    // The variant from g_variant_new_parsed is floating and is consumed by the call; no reply type
    // is asked for, so any reply counts as success.
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), "org.bluez", path.c_str(), interface, method,
                                                  g_variant_new_parsed(arguments), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    if (reply == nullptr) {
      // The message is copied before the error is freed, because it is still needed for the
      // exception.
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(std::string(method) + ": " + message);
    }
    g_variant_unref(reply);
  }

 private:
  // Declared first, so it is removed last, after the daemon that uses its socket has stopped.
  TempDir folder_;
  std::filesystem::path socket_;
  std::string address_;
  ScopedEnv environment_;
  std::optional<TChild> daemon_;
  std::optional<TChild> mock_;  // stopped before the bus
  // Destroyed first of all members, so the connection is released before the mock and then the
  // daemon are stopped.
  GObjectPtr<GDBusConnection> bus_;
};

// The template's control interface at "/", used to add adapters and devices and to pair them.
constexpr const char* kMock = "org.bluez.Mock";
// The per-object interface of the mock, used to change, add or create properties and objects
// directly.
constexpr const char* kObjectMock = "org.freedesktop.DBus.Mock";

TEST(BluetoothDevicesTest, ListsTheDevicesBluezKnows) {
  TPrivateSystemBus bus;
  bus.StartMockBluez();
  bus.Call("/", kMock, "AddAdapter", "('hci0', 'workstation')");
  // Device object paths are this prefix, then "dev_" and the address with underscores.
  const std::string adapter = "/org/bluez/hci0/";
  // Paired: remembered and authenticated.
  bus.Call("/", kMock, "AddDevice", "('hci0', '11:22:33:44:55:66', 'Label Printer')");
  bus.Call("/", kMock, "PairDevice", "('hci0', '11:22:33:44:55:66', 263808)");
  bus.Call(adapter + "dev_11_22_33_44_55_66", kObjectMock, "UpdateProperties",
           "('org.bluez.Device1', {'Class': <uint32 263808>})");
  // Trusted only: remembered, not authenticated; BlueZ's lower-case address comes out in upper case.
  bus.Call("/", kMock, "AddDevice", "('hci0', 'aa:bb:cc:dd:ee:01', 'Headset')");
  // The object is reached through the upper-case path even though the address was added in lower
  // case.
  bus.Call(adapter + "dev_AA_BB_CC_DD_EE_01", kObjectMock, "UpdateProperties",
           "('org.bluez.Device1', {'Trusted': <true>, 'Connected': <true>})");
  // Bonded only (newer BlueZ): remembered.
  bus.Call("/", kMock, "AddDevice", "('hci0', '00:11:22:33:44:55', 'Speaker')");
  bus.Call(adapter + "dev_00_11_22_33_44_55", kObjectMock, "AddProperty", "('org.bluez.Device1', 'Bonded', <true>)");
  // Seen once, with neither name nor class nor connection state.
  bus.Call("/", kObjectMock, "AddObject",
           "('/org/bluez/hci0/dev_CC_CC_CC_CC_CC_CC', 'org.bluez.Device1', "
           "{'Address': <'CC:CC:CC:CC:CC:CC'>, 'Paired': <false>}, @a(ssss) [])");

  // The expected list runs in address order; a device with no Class or Connected property shows
  // null, one with no name shows an empty name, and only Paired, Trusted or Bonded make it
  // remembered.
  EXPECT_EQ(WriteJsonLine(TBTDeviceManager().GetDevices()),
            "["
            "{ \"name\" : \"Speaker\", \"address\" : \"00:11:22:33:44:55\", \"class\" : 0, \"connected\" : false, "
            "\"remembered\" : true, \"authenticated\" : false }, "
            "{ \"name\" : \"Label Printer\", \"address\" : \"11:22:33:44:55:66\", \"class\" : 263808, "
            "\"connected\" : false, \"remembered\" : true, \"authenticated\" : true }, "
            "{ \"name\" : \"Headset\", \"address\" : \"AA:BB:CC:DD:EE:01\", \"class\" : 0, \"connected\" : true, "
            "\"remembered\" : true, \"authenticated\" : false }, "
            "{ \"name\" : \"\", \"address\" : \"CC:CC:CC:CC:CC:CC\", \"class\" : null, \"connected\" : null, "
            "\"remembered\" : false, \"authenticated\" : false }"
            "]");
}

// The bus runs, but nothing owns org.bluez, so the list is empty instead of an error.
TEST(BluetoothDevicesTest, BusWithoutBluezGivesAnEmptyList) {
  TPrivateSystemBus bus;
  EXPECT_EQ(WriteJsonLine(TBTDeviceManager().GetDevices()), "[]");
}

// The address points into an empty folder, so connecting to the bus fails, and the result is still
// an empty list.
TEST(BluetoothDevicesTest, NoBusGivesAnEmptyList) {
  TempDir folder;
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no_bus_here").string());
  EXPECT_EQ(WriteJsonLine(TBTDeviceManager().GetDevices()), "[]");
}

}  // namespace
}  // namespace kestrane::test
