#pragma once
// The "serial" session: a serial port of the serial-port list, opened for a page and kept open until
// the page closes the request. Follow-ups write text, drive or read the modem lines, or close; what the
// port receives comes back as {"data": text} each time the collected text ends a line.
//
// A port that is busy or not plugged in yet is tried again on a timer, so the GUI thread is never held
// while the page waits for its device; {"close": true} ends the request while it is still opening.

#include <chrono>
#include <memory>
#include <string>

#include "core/GuiTimer.h"
#include "core/Utf8.h"
#include "devices/DeviceReader.h"
#include "devices/SerialPort.h"
#include "server/dispatcher/Subscriber.h"
#include "server/sessions/DeviceSession.h"

namespace kestrane {

inline constexpr const char* kErrSerialParameters = "Serial Port required parameters were not specified or are invalid";

class TSerialHandler : public TSubscriber {
 public:
  TSerialHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                 TDeviceSessionOptions options);
  // Stops the retries and the reader and closes the port (on the GUI thread).
  ~TSerialHandler() override;

  void Run() override;

 private:
  enum class TAttempt { Opened, Retry, Ended };
  // The port with its reader and retry timer, released together; the reader goes before the port.
  struct TLine {
    std::unique_ptr<TSerialPort> port;
    std::unique_ptr<TDeviceReader> reader;
    std::unique_ptr<TGuiTimer> retry;
  };

  TAttempt TryOpen();
  void OnRetry();
  void OnSerialMessage(TFollowUp& data, bool isJson);
  // A follow-up's modem lines and text; beside the GUI thread.
  void Drive(TSerialPort& port, const Json& message, const std::stop_token& stop);
  void OnSerialData();
  void OnSerialClosed();

  const TDeviceSessionOptions options_;
  TSessionGuard guard_;
  std::unique_ptr<TLine> line_;
  bool Opened = false;
  std::string LineEnd;
  std::string ReceiveBuffer;
  TUtf8Repairer repairer_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace kestrane
