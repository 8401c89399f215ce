#include "server/sessions/SerialHandler.h"

#include <cstdint>

#include "core/ProgramInfo.h"

namespace kestrane {

namespace {

// The code of `key` when it lies in 0..highest, else -1. Negative codes other than the missing key's
// -1 select nothing a port knows, so they are refused like it.
int LineCode(const Json& data, const char* key, int highest) {
  const std::int64_t code = JsonInt(data, key, -1);
  return code >= 0 && code <= highest ? static_cast<int>(code) : -1;
}

// A modem-line key's value as a switch: true, or a number other than 0.
bool Switch(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

bool EndsLine(const std::string& text) { return !text.empty() && (text.back() == '\r' || text.back() == '\n'); }

}  // namespace

TSerialHandler::TSerialHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                               TDeviceSessionOptions options)
    : TSubscriber(manager, type, id, std::move(data)), options_(std::move(options)) {}

TSerialHandler::~TSerialHandler() {
  guard_.End();
  if (line_ && line_->retry) line_->retry->Stop();
  ReleaseOnGui(options_.gui, std::move(line_));
}

void TSerialHandler::Run() {
  if (IsQuorvaneProduct()) {
    SendError(kErrQuorvane, TErrorKind::Request, true);
    return;
  }
  TSerialSettings settings;
  settings.device = JsonString(Data, "port");
  const std::int64_t baudRate = JsonInt(Data, "baud_rate", 0);
  const int dataBits = LineCode(Data, "data_bits", 3);
  const int flowControl = LineCode(Data, "flow_control", 3);
  const int parity = LineCode(Data, "parity", 4);
  const int stopBits = LineCode(Data, "stop_bits", 2);
  LineEnd = JsonString(Data, "end", "\r\n");
  // Only a port the serial-port list can name is ever opened: any other path might be a user's file
  // or terminal.
  if (settings.device.empty() || baudRate <= 0 || baudRate > UINT32_MAX || dataBits < 0 || flowControl < 0 ||
      parity < 0 || stopBits < 0 || !options_.serialPorts.MayList(settings.device)) {
    SendError(kErrSerialParameters, TErrorKind::Request, true);
    return;
  }
  settings.baudRate = static_cast<std::uint32_t>(baudRate);
  settings.dataBits = static_cast<TDataBits>(dataBits);
  settings.flowControl = static_cast<TFlowControl>(flowControl);
  settings.parity = static_cast<TParity>(parity);
  settings.stopBits = static_cast<TStopBits>(stopBits);

  line_ = std::make_unique<TLine>();
  line_->port = options_.makeSerialPort ? options_.makeSerialPort(settings, options_.serialPorts)
                                        : std::make_unique<TSerialPort>(settings, options_.serialPorts);
  deadline_ = std::chrono::steady_clock::now() + options_.serialOpenLimit;
  // A page may give up on a port that does not open: {"close": true} is heard while opening.
  OnMessage = [this](TFollowUp& data, bool isJson) { OnSerialMessage(data, isJson); };
  if (TryOpen() != TAttempt::Retry) return;
  line_->retry = std::make_unique<TGuiTimer>(*options_.gui, options_.serialRetryInterval,
                                             guard_.Wrap([this] { OnRetry(); }));
}

TSerialHandler::TAttempt TSerialHandler::TryOpen() {
  try {
    line_->port->Open();
  } catch (const ENotSerialPort&) {
    SendError(kErrSerialParameters, TErrorKind::Request, true);
    return TAttempt::Ended;
  } catch (const ESerialRefused& refused) {
    // Retrying would only hold the page for minutes to end in a "Timeout" that hides the reason.
    SendError("Could not open the port " + line_->port->Settings().device + ". " + refused.Cause(),
              TErrorKind::Request, true);
    return TAttempt::Ended;
  } catch (const ESerialPort&) {
    // Busy or not plugged in: the next attempt may succeed.
    return TAttempt::Retry;
  }
  Opened = true;
  TDeviceReaderOptions reader;
  line_->reader = std::make_unique<TDeviceReader>(line_->port->Fd(), *options_.gui, reader,
                                                  guard_.Wrap([this] { OnSerialData(); }),
                                                  guard_.Wrap([this] { OnSerialClosed(); }));
  // Sent before the reader's first notification can run: both belong to the GUI thread.
  SendMessage(Json{{"result", "Open"}}, false);
  return TAttempt::Opened;
}

void TSerialHandler::OnRetry() {
  if (Opened) return;
  switch (TryOpen()) {
    case TAttempt::Ended:
      return;
    case TAttempt::Opened:
      line_->retry.reset();  // the timer may be released from inside its own tick
      return;
    case TAttempt::Retry:
      if (std::chrono::steady_clock::now() < deadline_) return;
      SendError("Could not open the port " + line_->port->Settings().device + ". Timeout", TErrorKind::Request,
                true);
      return;
  }
}

void TSerialHandler::OnSerialMessage(TFollowUp& data, bool isJson) {
  if (!isJson) return;
  Json& message = std::get<Json>(data);
  if (JsonBool(message, "close", false)) {
    Finish();
    return;
  }
  if (!Opened) return;
  // Taken out of the follow-up, never copied: its text may be as large as a message, and this is the
  // GUI thread.
  auto taken = std::make_shared<const Json>(std::move(message));
  // A device that does not read holds a write for as long as its bound, so the follow-up runs beside
  // the GUI thread, the modem lines with it: the follow-ups of one page keep their order, and so do
  // their answers. The port lives while it runs (the handler is kept alive, and the port goes only with
  // it); a failure escapes and ends the connection, as it would here.
  RunBeside([this, port = line_->port.get(), taken = std::move(taken)](std::stop_token stop) { Drive(*port, *taken, stop); },
            [](std::exception_ptr failure) {
              if (failure) std::rethrow_exception(failure);
            });
}

void TSerialHandler::Drive(TSerialPort& port, const Json& message, const std::stop_token& stop) {
  // Flow control 3 leaves the modem lines alone, like the software and hardware flow controls.
  if (port.IsOpen() && port.Settings().flowControl == TFlowControl::fcNone && message.is_object()) {
    if (const auto rts = message.find("rts"); rts != message.end()) port.SetRts(Switch(*rts));
    if (message.contains("cts")) SendMessage(Json{{"cts", port.Cts()}}, false);
    if (const auto dtr = message.find("dtr"); dtr != message.end()) port.SetDtr(Switch(*dtr));
    if (message.contains("dsr")) SendMessage(Json{{"dsr", port.Dsr()}}, false);
  }
  const auto text = message.is_object() ? message.find("data") : message.end();
  if (text != message.end() && text->is_string() && !text->get_ref<const std::string&>().empty())
    port.Write(text->get_ref<const std::string&>(), stop);
}

void TSerialHandler::OnSerialData() {
  ReceiveBuffer += repairer_.Feed(line_->reader->Take());
  // A device that never ends a line still cannot make the text grow without bound.
  if (EndsLine(ReceiveBuffer) || ReceiveBuffer.size() >= kReaderByteCap) {
    SendMessage(Json{{"data", std::exchange(ReceiveBuffer, {})}}, false);
  }
}

void TSerialHandler::OnSerialClosed() {
  ReceiveBuffer += repairer_.Feed(line_->reader->Take());
  ReceiveBuffer += repairer_.Flush();
  if (!ReceiveBuffer.empty()) SendMessage(Json{{"data", std::exchange(ReceiveBuffer, {})}}, false);
  SendError(kErrDeviceClosed, TErrorKind::Request, true);
}

}  // namespace kestrane
