#pragma once
// The states and events the server threads report to the application (the tray form).

#include <cstdint>
#include <functional>
#include <string>

namespace kestrane {

enum TServerStatus : std::uint8_t { ssWaitingPort = 0, ssListening = 1, ssReceivingData = 2 };

class THTTPSServerThread;

using TServerErrorEvent = std::function<void(const std::string& message)>;
using TServerStatusEvent = std::function<void(TServerStatus status)>;
// Whether the page at origin may use the agent; runs on the GUI thread. It may send text on the
// connection before it answers: an answer sent before a refusal ends the connection normally.
using TAcceptOriginEvent = std::function<bool(const std::string& origin, THTTPSServerThread& connection)>;

}  // namespace kestrane
