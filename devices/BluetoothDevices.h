#pragma once
// The Bluetooth devices the system knows, as BlueZ lists them on the system bus (org.bluez object
// manager). No bus, or no bluetoothd on it, gives an empty list: a machine without Bluetooth is normal.

#include "core/Json.h"
#include "core/Nullable.h"

namespace kestrane {

struct TBTDeviceInfo {
  TNullableString name;
  TNullableString address;
  TNullableLongWord deviceClass;
  TNullableBoolean connected;
  // Paired, trusted or bonded.
  TNullableBoolean remembered;
  // Paired.
  TNullableBoolean authenticated;

  // {"name", "address", "class", "connected", "remembered", "authenticated"}, null for what is unknown.
  Json ToJSON() const;
};

class TBTDeviceManager {
 public:
  // A JSON array of device objects, in the order of BlueZ's object paths.
  Json GetDevices() const;
};

}  // namespace kestrane
