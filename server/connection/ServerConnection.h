#pragma once
// What a dispatcher needs of the connection it serves. The connection sends whole messages from any
// thread and raises the three events. OnDestroy runs once on the connection's own thread when its loop
// has ended: after sends are refused and pending GUI calls are cancelled, before the socket is released
// and long before the connection object itself is destroyed by the listener.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"

namespace kestrane {

class IServerConnection {
 public:
  virtual ~IServerConnection() = default;

  virtual void SendText(std::string text) = 0;
  virtual void SendBinary(std::vector<std::uint8_t> bytes) = 0;
  // A binary message of `payload` followed by `suffix`. A connection that can send the two as they are
  // overrides it, so that a large payload (a scanned page) is not copied to join its request id.
  // The suffix is shared: it is every reply's request id, which can be as large as the message that brought it.
  virtual void SendBinaryParts(std::vector<std::uint8_t> payload, std::shared_ptr<const std::string> suffix) {
    payload.insert(payload.end(), suffix->begin(), suffix->end());
    SendBinary(std::move(payload));
  }
  // A text message of `head`, the shared `middle` and `tail`, for the same reason: a connection that
  // writes the parts as they are sends every reply of a request without copying its id.
  virtual void SendTextParts(std::string head, std::shared_ptr<const std::string> middle, std::string tail) {
    head += *middle;
    head += tail;
    SendText(std::move(head));
  }
  virtual std::string Origin() const = 0;
  // A failure escaped the dispatcher outside a message's hand-over (work done beside the GUI thread):
  // the connection ends as it would had the failure escaped the message; any thread.
  virtual void EndOnFailure() {}

  // One whole text message from the page, read and handled at once.
  std::function<void(const std::string& text)> OnTextMessage;
  // When set, a text message goes here instead: called on the connection's own thread, it reads the
  // message (the work that grows with its size) and returns what the GUI thread then does with it.
  std::function<std::function<void()>(std::string text)> OnTextRead;
  // One whole binary message; the stream holds exactly the message.
  std::function<void(std::shared_ptr<TStream> message)> OnBinaryMessage;
  // The connection has ended (see above); no message event follows.
  std::function<void()> OnDestroy;
};

}  // namespace kestrane
