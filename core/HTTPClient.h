#pragma once
// Outgoing HTTP: a GET into a stream (job downloads, instance registration) through the configured or
// automatically detected proxy, and an IPP POST, which never uses a proxy. Each call builds and frees
// its own transfer; one object serves one call at a time.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/Convert.h"
#include "core/Exceptions.h"
#include "core/IppUrl.h"
#include "core/ProxyInfo.h"
#include "core/Stream.h"

namespace kestrane {

// The proxy settings as the settings store holds them; the caller reads them.
struct TProxySettings {
  std::string ProxyHost;
  std::int32_t ProxyPort = 0;
  std::string ProxyUser;
  std::string ProxyPass;
  std::string ProxyAuth;        // "NTLM", "DIGEST", "BASIC"; anything else selects no scheme
  std::string ProxyAutoDetect;  // Boolean text; empty means off
};

struct THTTPClientOptions {
  TProxySettings Proxy;
  TProxyLookup ProxyLookup;       // the system proxy discovery; none: no automatic proxy
  std::string TrustedCAPem;       // when set, servers are checked against these certificates only
  std::vector<std::string> Headers;  // extra request headers, "Name: value"
  std::int64_t MaxBodySize = std::int64_t{4} << 30;  // a larger response fails the attempt
  // An IPP response is held in memory and handed to a page, so it is bounded far lower: both as it
  // arrives and once decompressed.
  std::int64_t MaxIppResponse = std::int64_t{1} << 20;
  // Bounds of a GET, so that a silent or stalled server cannot hold the caller: making the connection
  // (each attempt), a stretch in which no byte arrives once it is made (that attempt fails and is not
  // repeated), and the whole call with its retry (zero: none).
  std::chrono::milliseconds ConnectTimeout{20000};
  std::chrono::milliseconds IdleTimeout{20000};
  std::chrono::milliseconds TotalTimeout{0};
  // Asked to stop (the page that wanted the transfer has gone): the transfer ends within about a
  // second, as a failed one, and is not tried again.
  std::stop_token Stop;
};

struct IPPResult {
  std::int32_t ResponseCode = 0;  // 0 when no response arrived
  std::vector<std::uint8_t> ResponseData;
  bool TooLarge = false;  // the response went past MaxIppResponse and was dropped
};

class HTTPClient {
 public:
  explicit HTTPClient(THTTPClientOptions options = {});

  // GET url + query (joined unchanged); the body goes to stream (discarded when null). The HTTP status,
  // or 0 when both attempts failed. Throws EConvertError for a ProxyAutoDetect text that is no Boolean.
  std::int32_t Get(const std::string& url, const std::string& query, TStream* stream,
                   const std::string& authorization = {});

  // Posts an IPP message; ipp:// and ipps:// become http:// and https:// (port 631 when none is given).
  // A URL that does not parse gets no response (0).
  IPPResult PostIPP(const std::string& url, std::int32_t timeoutMs, const std::string& user,
                    const std::string& password, const std::vector<std::uint8_t>& body);
  // The same, to exactly the parsed URL (the one an allow-list check has seen).
  IPPResult PostIPP(const TIppUrl& url, std::int32_t timeoutMs, const std::string& user,
                    const std::string& password, const std::vector<std::uint8_t>& body);

  // Why the last Get gave status 0 (empty after a response).
  const std::string& LastError() const { return lastError_; }

  // The User-Agent every request carries: internal name, version, operating system.
  static std::string UserAgent();

 private:
  THTTPClientOptions options_;
  std::string lastError_;
};

// ipp -> http, ipps -> https with port 631 added when the authority has none; other URLs unchanged.
std::string IppToHttpUrl(const std::string& url);

}  // namespace kestrane
