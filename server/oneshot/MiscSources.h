#pragma once
// Where the one-shot requests take what they list. The application fills the camera and scanner
// sources; tests point the rest at trees of their own. A source left empty lists nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Json.h"
#include "core/MachineIdentity.h"
#include "devices/SerialPorts.h"

namespace kestrane {

class TScannersWatcher;

struct TMiscSources {
  // The camera names, in the camera list's order ("video_input_list").
  std::function<std::vector<std::string>()> videoInputNames;
  // The names and the information objects of the connection's scanners watcher ("scanner_list",
  // "scanners_complete_list" with its "scanner_name"). Called only when the connection has a watcher.
  std::function<std::vector<std::string>(TScannersWatcher& watcher)> scannerNames;
  std::function<Json(TScannersWatcher& watcher, const std::string& scannerName)> scannersInfo;

  TSerialPorts serialPorts;
  std::filesystem::path sysfsRoot = "/sys";
  std::vector<std::filesystem::path> machineIdFiles = DefaultMachineIdFiles();
  // Each attempt of an IPP exchange.
  std::int32_t ippTimeoutMs = 20000;
};

}  // namespace kestrane
