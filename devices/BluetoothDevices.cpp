#include "devices/BluetoothDevices.h"

#include <gio/gio.h>

#include <map>
#include <string>

#include "devices/Bluetooth.h"
#include "platform/system/GLibHandles.h"

namespace kestrane {

namespace {

constexpr int kBusCallTimeout = 5000;  // milliseconds; bluetoothd answers at once or not at all

using TConnection = GObjectPtr<GDBusConnection>;
using TVariant = GVariantPtr;

// A connection of our own rather than GLib's shared system-bus object: that one is cached for the
// process's lifetime and, by default, ends the process when the bus goes away.
TConnection ConnectSystemBus() {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
  GErrorPtr error(raw);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  error.reset(raw);
  g_free(address);
  return TConnection(connection);
}

// The value of a property of type `type` ("s", "u", "b"), or null when it is missing or of another type.
TVariant Property(GVariant* properties, const char* name, const char* type) {
  return TVariant(g_variant_lookup_value(properties, name, G_VARIANT_TYPE(type)));
}

TNullableBoolean BooleanProperty(GVariant* properties, const char* name) {
  TNullableBoolean result;
  if (const auto value = Property(properties, name, "b")) result.SetValue(g_variant_get_boolean(value.get()) != 0);
  return result;
}

TBTDeviceInfo ReadDevice(GVariant* properties) {
  TBTDeviceInfo device;
  const auto name = Property(properties, "Name", "s");
  device.name.SetValue(name ? g_variant_get_string(name.get(), nullptr) : "");
  if (const auto address = Property(properties, "Address", "s")) {
    // BlueZ spells addresses in upper case already; the one formatter keeps every reply alike.
    const std::uint64_t parsed = ParseBluetoothAddress(g_variant_get_string(address.get(), nullptr));
    device.address.SetValue(parsed != 0 ? FormatBluetoothAddress(parsed) : g_variant_get_string(address.get(), nullptr));
  }
  if (const auto deviceClass = Property(properties, "Class", "u")) {
    device.deviceClass.SetValue(g_variant_get_uint32(deviceClass.get()));
  }
  device.connected = BooleanProperty(properties, "Connected");
  const auto paired = BooleanProperty(properties, "Paired");
  const auto trusted = BooleanProperty(properties, "Trusted");
  const auto bonded = BooleanProperty(properties, "Bonded");
  const auto isSet = [](const TNullableBoolean& flag) { return flag.HasValue() && flag.GetValue(); };
  device.remembered.SetValue(isSet(paired) || isSet(trusted) || isSet(bonded));
  device.authenticated.SetValue(isSet(paired));
  return device;
}

}  // namespace

Json TBTDeviceInfo::ToJSON() const {
  Json object = Json::object();
  AddNullableString(object, "name", name);
  AddNullableString(object, "address", address);
  AddNullableLongWord(object, "class", deviceClass);
  AddNullableBoolean(object, "connected", connected);
  AddNullableBoolean(object, "remembered", remembered);
  AddNullableBoolean(object, "authenticated", authenticated);
  return object;
}

Json TBTDeviceManager::GetDevices() const {
  Json devices = Json::array();
  const TConnection bus = ConnectSystemBus();
  if (!bus) return devices;
  GError* raw = nullptr;
  const TVariant reply(g_dbus_connection_call_sync(
      bus.get(), "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
      G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeout, nullptr, &raw));
  const GErrorPtr error(raw);
  if (!reply) return devices;

  // Sorted by object path, so the list does not change order between calls.
  std::map<std::string, TBTDeviceInfo> found;
  TVariant objects(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, objects.get());
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    const TVariant owned(interfaces);
    if (const TVariant properties{g_variant_lookup_value(interfaces, "org.bluez.Device1", G_VARIANT_TYPE("a{sv}"))}) {
      found.emplace(path, ReadDevice(properties.get()));
    }
  }
  for (const auto& [devicePath, device] : found) devices.push_back(device.ToJSON());
  return devices;
}

}  // namespace kestrane
