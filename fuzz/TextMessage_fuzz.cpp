// A page's text messages through the dispatcher: id, type and data read from untrusted JSON. Only a
// handler that echoes is registered, so nothing reaches a spooler or a device.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/EventLog.h"
#include "fuzz/FuzzInput.h"
#include "server/HandlerFactories.h"
#include "server/connection/ServerConnection.h"
#include "server/dispatcher/Subscriber.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane {
namespace {

class TDiscardingConnection final : public IServerConnection {
 public:
  ~TDiscardingConnection() override {
    if (OnDestroy) OnDestroy();
  }
  void SendText(std::string) override {}
  void SendBinary(std::vector<std::uint8_t>) override {}
  std::string Origin() const override { return "https://page.example"; }
};

class TEcho final : public TSubscriber {
 public:
  TEcho(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data)
      : TSubscriber(manager, type, id, std::move(data)) {}
  void Run() override {
    SendMessage(Data, false);
    Finish();
  }
};

}  // namespace
}  // namespace kestrane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static fuzz::TScratchFolder folder;
  static TEventLog log(folder.Path() / "events.jsonl", "kestrane-fuzz", false);
  static const auto factories = [] {
    auto made = std::make_shared<THandlerFactories>();
    made->RegisterClass<TEcho>(TMessageType::ping);
    return made;
  }();
  TDiscardingConnection connection;
  TSubscriberManager::Create(nullptr, log, connection, nullptr, factories);
  try {
    connection.OnTextMessage(fuzz::Text(data, size));
  } catch (const std::exception&) {
    // Failures the protocol does not answer are thrown on to the connection, which logs them.
  }
  return 0;
}
