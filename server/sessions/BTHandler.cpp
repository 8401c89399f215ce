#include "server/sessions/BTHandler.h"

#include <fmt/printf.h>

#include "core/ProgramInfo.h"
#include "devices/Bluetooth.h"

namespace kestrane {

TBTHandler::TBTHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                       TDeviceSessionOptions options)
    : TLinkSessionHandler(manager, type, id, std::move(data), std::move(options)) {}

void TBTHandler::Run() {
  if (IsQuorvaneProduct()) {
    SendError(kErrQuorvane, TErrorKind::Request, true);
    return;
  }
  const std::int64_t channel = JsonInt(Data, "channel", 1);
  const std::string address = JsonString(Data, "address");
  const std::int64_t timeout = JsonInt(Data, "timeout", 1000);
  const std::int64_t receiveBufferSize = JsonInt(Data, "receive_buffer_size", kBluetoothReceiveBufferSize);
  // RFCOMM has channels 1 to 30; 0 passes here and is refused by the link like any channel it lacks.
  if (channel < 0 || channel > kMaxRfcommChannel || address.empty()) {
    SendError(kErrBtParameters, TErrorKind::Request, true);
    return;
  }
  if (!IsAllowed(address)) {
    SendError(fmt::sprintf("Cannot connect to Bluetooth device (%s) because it's not in the allow list.", address),
              TErrorKind::Request, true);
    return;
  }
  if (!TakeSessionSlot()) return;
  auto device = std::make_unique<TBTDevice>(*options_.gui, options_.rfcommConnector);
  device->SetReceiveBufferSize(receiveBufferSize);
  device->SetAddress(address);
  device->SetChannel(static_cast<int>(channel));
  device->SetTimeout(SessionConnectTimeout(timeout));
  // The connect runs beside the GUI thread, as the TCP session's does; the link is not reading yet,
  // so nothing but the connect touches it until its outcome relays it here.
  auto held = std::make_shared<std::unique_ptr<TBTDevice>>(std::move(device));
  auto connected = std::make_shared<TUniqueFd>();
  // The page leaving stops the connect.
  RunBeside([held, connected](std::stop_token stop) { *connected = (*held)->Connect(stop); },
            [this, held, connected](std::exception_ptr failure) {
              if (failure) std::rethrow_exception(failure);
              (*held)->Adopt(std::move(*connected));
              Relay(std::move(*held));
            });
}

int TBTHandler::SendToDevice(TDeviceLink& link, std::string_view text, const std::stop_token& stop) {
  return static_cast<TBTDevice&>(link).Send(text, stop);
}

}  // namespace kestrane
