#pragma once
// The one-shot requests: version, ping, the lists of fonts, serial ports, scanners, cameras and
// Bluetooth devices, the user name, the machine's MAC address and device id, printer papers, trays and
// media types, purging a printer's jobs, the session certificate, IPP exchanges and changes to the site
// lists. Each request gets one reply and ends; a failure is its one error reply.

#include <memory>
#include <string>
#include <vector>

#include "server/dispatcher/Subscriber.h"
#include "server/oneshot/MiscSources.h"

namespace kestrane {

inline constexpr const char* kUpdateNotImplemented = "Not implemented yet";

class TMiscHandler : public TSubscriber {
 public:
  TMiscHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
               std::shared_ptr<const TMiscSources> sources);

  void Run() override;

  // The request types this handler serves.
  static const std::vector<TMessageType>& Types();

 private:
  Json Reply();
  void RunIppMessage();
  Json ScannerList();
  Json ScannersCompleteList();

  std::shared_ptr<const TMiscSources> sources_;
};

}  // namespace kestrane
