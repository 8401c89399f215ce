#pragma once
// Which handler class serves which request type. The application builds the table once (the top of
// server/ holds it, for it names every wing's handlers); tests build their own. A type without a factory
// is answered as an unsupported operation.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/Json.h"
#include "core/Stream.h"
#include "server/dispatcher/MessageType.h"

namespace kestrane {

class TSubscriber;
class TSubscriberManager;

using TRequestFactory =
    std::function<std::shared_ptr<TSubscriber>(TSubscriberManager&, TMessageType, const std::string& id, Json data)>;
using TStreamFactory = std::function<std::shared_ptr<TSubscriber>(TSubscriberManager&, TMessageType,
                                                                  const std::string& id, std::unique_ptr<TStream> body)>;

class THandlerFactories {
 public:
  void Register(TMessageType type, TRequestFactory factory) { request_[type] = std::move(factory); }
  void RegisterStream(TMessageType type, TStreamFactory factory) { stream_[type] = std::move(factory); }

  const TRequestFactory* Request(TMessageType type) const {
    const auto it = request_.find(type);
    return it == request_.end() ? nullptr : &it->second;
  }
  const TStreamFactory* Stream(TMessageType type) const {
    const auto it = stream_.find(type);
    return it == stream_.end() ? nullptr : &it->second;
  }

  template <class Handler>
  void RegisterClass(TMessageType type) {
    Register(type, [](TSubscriberManager& m, TMessageType t, const std::string& id, Json data) {
      return std::static_pointer_cast<TSubscriber>(std::make_shared<Handler>(m, t, id, std::move(data)));
    });
  }
  template <class Handler>
  void RegisterStreamClass(TMessageType type) {
    RegisterStream(type, [](TSubscriberManager& m, TMessageType t, const std::string& id, std::unique_ptr<TStream> body) {
      return std::static_pointer_cast<TSubscriber>(std::make_shared<Handler>(m, t, id, std::move(body)));
    });
  }

 private:
  std::map<TMessageType, TRequestFactory> request_;
  std::map<TMessageType, TStreamFactory> stream_;
};

}  // namespace kestrane
