#pragma once
// What the system proxy discovery tells the HTTP client about one URL.

#include <cstdint>
#include <functional>
#include <string>

namespace kestrane {

struct TProxyInfo {
  std::string Proxy;        // the proxy list: host:port, or scheme=host:port entries separated by ;
  std::string ProxyBypass;  // the bypass list
  bool AutoDetected = false;  // from auto-detection or an auto-configuration script, not a fixed setting
  std::string Host;         // the proxy host chosen for the URL's scheme
  std::int32_t Port = 0;    // 0 when the list gives none
};

// 0 on success, else the discovery's error code; fills info for url.
using TProxyLookup = std::function<int(const std::string& url, TProxyInfo& info)>;

// Picks the entry of a proxy list that serves `scheme` ("http" or "https"): a "scheme=host:port" entry
// for that scheme, else the first entry without a scheme. Entries are separated by ; or white space.
// Fills Host and Port; leaves them empty and 0 when no entry serves the scheme.
void ChooseProxyForScheme(const std::string& scheme, TProxyInfo& info);

}  // namespace kestrane
