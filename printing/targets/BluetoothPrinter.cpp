#include "printing/targets/BluetoothPrinter.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/GuiBridge.h"
#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {
namespace {

// The file goes out in pieces of this size, so a large job is never held in memory whole.
constexpr std::size_t kBluetoothChunkSize = 1024 * 1024;

// Nobody reads what a printer sends back on the channel: the link's notifications go nowhere.
class TDiscardingBridge final : public IGuiBridge {
 public:
  void InvokeSync(std::function<void()> fn) override { fn(); }
  void Post(std::function<void()>) override {}
  bool IsGuiThread() const override { return true; }
};

}  // namespace

TBluetoothPrinter::TBluetoothPrinter(const Json& printer, TRfcommConnector connector)
    : connector_(std::move(connector)), address_(JsonString(printer, "address")) {
  const std::int64_t channel = JsonInt(printer, "channel");
  if (address_.empty() || channel == 0)
    throw Exception("BluetoothPrinter required parameters were not specified.");
  // Any other channel than 1..30 is refused by the link when it connects, with the link's message.
  channel_ = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(channel, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void TBluetoothPrinter::Print(TJobFileInfo& description, TPrinter&) {
  TTargetFile file(description, kBluetoothChunkSize);
  TDiscardingBridge gui;
  TBTDevice device(gui, connector_);
  try {
    device.SetAddress(address_);
    device.SetChannel(channel_);
    device.Open();
    file.SendCopies(copies_, [&](std::string_view chunk) { device.SendBytes(chunk); });
  } catch (const std::exception& error) {
    throw Exception(std::string("Error while printing to bluetooth printer. Details: ") + error.what());
  }
}

}  // namespace kestrane
