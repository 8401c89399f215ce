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

// What can be told of a page before the GUI thread is asked: a listed page is allowed or refused at
// once, and only the others need the whole decision (which may ask the user).
enum class TOriginScreen : std::uint8_t { Decide, Allowed, Refused };
// Runs on the connection's own thread before OnAcceptOrigin, so that what takes time in admitting a
// page (reading the site lists, writing the event store) holds no other page: many pages opening at
// once would otherwise queue all of it on the GUI thread ahead of every other page's messages. A
// refused page is closed without the GUI thread; for the others OnAcceptOrigin runs with the answer in
// connection.Screened(). It must be safe to call from many connections at once.
using TScreenOriginEvent = std::function<TOriginScreen(const std::string& origin, THTTPSServerThread& connection)>;

}  // namespace kestrane
