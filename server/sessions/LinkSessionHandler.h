#pragma once
// The relay that the TCP and Bluetooth sessions share once their link is connected: follow-ups send
// text to the device or close the request, every batch the device sends comes back as {"data": text},
// and a device that closes its side ends the request with an error reply.

#include <memory>
#include <string>
#include <string_view>

#include "devices/DeviceLink.h"
#include "server/dispatcher/Subscriber.h"
#include "server/sessions/DeviceSession.h"

namespace kestrane {

class TLinkSessionHandler : public TSubscriber {
 public:
  // The link is closed on the GUI thread and no event of it reaches the handler any more.
  ~TLinkSessionHandler() override;

 protected:
  TLinkSessionHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                      TDeviceSessionOptions options);

  // The site lists of the per-user data folder allow the value; a folder or list that cannot be read
  // allows nothing.
  static bool IsAllowed(std::string_view site);
  // A place among the sessions open; false, with the request ended by the error that says why, when
  // this page or all pages hold the most already.
  bool TakeSessionSlot();
  // Takes the connected link, starts relaying and answers {"result": "Connected"}.
  void Relay(std::unique_ptr<TDeviceLink> link);
  // Sends the text of a follow-up: 0, or the error code the page is told of. Runs beside the GUI thread.
  virtual int SendToDevice(TDeviceLink& link, std::string_view text, const std::stop_token& stop) = 0;

  const TDeviceSessionOptions options_;

 private:
  void OnLinkMessage(TFollowUp& data, bool isJson);
  void OnLinkData();
  void OnLinkClosed();

  const void* page_;
  std::unique_ptr<TSessionSlots::TSlot> slot_;
  TSessionGuard guard_;
  std::unique_ptr<TDeviceLink> link_;
};

}  // namespace kestrane
