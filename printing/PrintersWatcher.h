#pragma once
// Tells subscribers when a printer is added, changed or deleted, when the default printer changes
// and when the printer list is refreshed on request.

#include <cstdint>
#include <functional>

#include "printing/VexTypes.h"

namespace kestrane {

class TEventLog;

inline constexpr std::uint32_t PRINTER_CHANGE_ADD_PRINTER = 0x1;
inline constexpr std::uint32_t PRINTER_CHANGE_SET_PRINTER = 0x2;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_PRINTER = 0x4;
inline constexpr std::uint32_t PRINTER_CHANGE_FAILED_CONNECTION_PRINTER = 0x8;

// `update` is borrowed for the call; `last` is always false.
using TPrintUpdateEvent = std::function<void(std::uint32_t evtType, const TExtendedInfoPrinter& update, bool last)>;

class TPrintersWatcher {
 public:
  using TToken = std::uint64_t;

  // eventLog is borrowed and may be null. Nothing runs until Start.
  explicit TPrintersWatcher(TEventLog* eventLog);
  // Stops every thread; no callback runs after it returns.
  ~TPrintersWatcher();
  TPrintersWatcher(const TPrintersWatcher&) = delete;
  TPrintersWatcher& operator=(const TPrintersWatcher&) = delete;

  void Start();
  // Any thread. Events whose flags share a bit with `mask` reach the callback.
  TToken Subscribe(std::uint32_t mask, TPrintUpdateEvent callback);
  // Waits for a callback in flight when called from another thread; inside a callback the entry is
  // skipped for the rest of the dispatch.
  void Unsubscribe(TToken token);
  // Dispatches the list-refresh event on the calling thread before returning.
  void RefreshPrinters();
};

}  // namespace kestrane
