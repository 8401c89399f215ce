#pragma once
// What a page reads at the configured port's "getInstances" path: each entry's user and port.

#include <cstdint>
#include <map>
#include <string>

#include "core/Json.h"
#include "fixtures/net/WsClient.h"

namespace kestrane::test {

// Empty when nobody answers there (yet).
inline std::map<std::string, int> ReadInstanceList(std::uint16_t port, TWsClientOptions options) {
  try {
    options.path = "/getInstances";
    options.readTimeoutSeconds = 5;
    TWsClient page(port, options);
    page.Connect();
    std::map<std::string, int> list;
    const Json read = ParseJson(page.ReadText());
    for (const auto& entry : read["instances"])
      list[JsonString(entry, "user")] = static_cast<int>(JsonInt(entry, "port"));
    return list;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace kestrane::test
