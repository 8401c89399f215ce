#pragma once
// Finds the proxy the desktop is set up to use for a URL: the GNOME proxy settings (fixed, a PAC
// script, or auto-detection through WPAD) and, without them, the proxy environment variables.

#include <string>

#include "core/ProxyInfo.h"

namespace kestrane {

// Result codes of a discovery that failed.
inline constexpr int kProxyScriptError = 12166;     // the auto-configuration script failed
inline constexpr int kProxyScriptDownload = 12167;  // the script could not be downloaded
inline constexpr int kProxyAutoDetectFailed = 12180;  // no WPAD script was found

struct TProxyDiscoveryOptions {
  std::string WpadUrl = "http://wpad/wpad.dat";  // where auto-detection looks for its script
};

// 0 on success or one of the codes above; info is cleared first. AutoDetected is true only for a proxy
// that a script (configured or found by auto-detection) chose.
int SystemProxyLookup(const std::string& url, TProxyInfo& info, const TProxyDiscoveryOptions& options = {});

}  // namespace kestrane
