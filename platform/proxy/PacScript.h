#pragma once
// Proxy auto-configuration scripts: FindProxyForURL run in an embedded JavaScript engine with the
// usual helper functions.

#include <string>

#include "core/Exceptions.h"

namespace kestrane {

class EPacScriptError : public Exception {
 public:
  using Exception::Exception;
};

// The script's answer for url and host, e.g. "PROXY p1:8080; DIRECT". Throws EPacScriptError when the
// script does not compile, has no FindProxyForURL, throws, or answers with something other than a text.
std::string RunPacScript(const std::string& script, const std::string& url, const std::string& host);

// A script answer as a proxy list: the PROXY/HTTP/HTTPS entries before the first DIRECT, as host:port
// separated by ;. Empty when the answer says DIRECT first.
std::string PacAnswerToProxyList(const std::string& answer);

}  // namespace kestrane
