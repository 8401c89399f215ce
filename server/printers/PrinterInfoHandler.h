#pragma once
// The requests that describe the machine's printers and report their changes: the printer names, the
// printer descriptions, subscriptions to printer additions, changes and deletions, and a refresh of the
// printer list that reaches every subscriber.

#include <cstdint>
#include <functional>
#include <string>

#include "server/dispatcher/Subscriber.h"

namespace kestrane {

class TExtendedInfoPrinter;

// The subscription masks: additions only; every change but additions and deletions; deletions only.
inline constexpr std::uint32_t kPrinterCreationMask = 0x1;
inline constexpr std::uint32_t kPrinterModificationMask = 0xFFFFFFFA;
inline constexpr std::uint32_t kPrinterDeletionMask = 0x4;

inline constexpr const char* kErrWatcherNotRunning = "The watcher is not running";

class TInfoPrintersHandler : public TSubscriber {
 public:
  TInfoPrintersHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data);
  // Ends the subscription first, so that no printer event reaches a handler on its way out.
  ~TInfoPrintersHandler() override;

  void Run() override;

 private:
  // Runs the query, which answers the request; its failure is the request's error.
  void Answer(const std::function<void()>& query);
  void RunQuery();
  void Subscribe(std::uint32_t mask);
  void OnPrinterEvent(std::uint32_t evtType, const TExtendedInfoPrinter& update);
  void Unsubscribe();

  std::uint64_t token_ = 0;
};

}  // namespace kestrane
