#pragma once
// A recording connection and a few small handlers, enough to drive the dispatcher the way a page would.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/dispatcher/Subscriber.h"
#include "support/TempDir.h"

namespace kestrane::test {

struct Frame {
  bool binary = false;
  std::string bytes;
  std::shared_ptr<const std::string> shared;  // the part sent as it is (a request id), when there is one
};

// What is sent is kept in its parts and joined only when looked at, so that sending costs no copy of
// its own: a test may count the copies the dispatcher makes.
class RecordingConnection final : public IServerConnection {
 public:
  ~RecordingConnection() override {
    if (OnDestroy) OnDestroy();
  }
  void SendText(std::string text) override {
    std::lock_guard guard(mutex_);
    sent_.push_back({false, std::move(text), {}, nullptr, {}});
  }
  void SendBinary(std::vector<std::uint8_t> bytes) override {
    std::lock_guard guard(mutex_);
    sent_.push_back({true, {}, std::move(bytes), nullptr, {}});
  }
  void SendTextParts(std::string head, std::shared_ptr<const std::string> middle, std::string tail) override {
    std::lock_guard guard(mutex_);
    sent_.push_back({false, std::move(head), {}, std::move(middle), std::move(tail)});
  }
  void SendBinaryParts(std::vector<std::uint8_t> payload, std::shared_ptr<const std::string> suffix) override {
    std::lock_guard guard(mutex_);
    sent_.push_back({true, {}, std::move(payload), std::move(suffix), {}});
  }
  std::string Origin() const override { return "https://shop.example"; }
  void EndOnFailure() override { ended_ = true; }
  // A failure escaped work done beside the GUI thread and ended the connection.
  bool Ended() const { return ended_; }

  std::vector<Frame> Frames() {
    std::lock_guard guard(mutex_);
    std::vector<Frame> frames;
    for (const auto& sent : sent_) {
      std::string bytes = sent.binary ? std::string(sent.payload.begin(), sent.payload.end()) : sent.head;
      if (sent.shared) bytes += *sent.shared;
      bytes += sent.tail;
      frames.push_back({sent.binary, std::move(bytes), sent.shared});
    }
    return frames;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& frame : Frames())
      if (!frame.binary) texts.push_back(frame.bytes);
    return texts;
  }
  void Clear() {
    std::lock_guard guard(mutex_);
    sent_.clear();
  }

 private:
  struct TSent {
    bool binary;
    std::string head;
    std::vector<std::uint8_t> payload;
    std::shared_ptr<const std::string> shared;
    std::string tail;
  };
  std::mutex mutex_;
  std::vector<TSent> sent_;
  std::atomic<bool> ended_{false};
};

class ScriptedOwner final : public IDispatcherOwner {
 public:
  TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType, TMsgDlgButtons) override {
    shown.push_back(text);
    return answer;
  }
  TModalResult answer = mrOk;
  std::vector<std::string> shown;
};

// Replies {"run": data} from Run and {"follow": data} to each follow-up; a follow-up {"finish": true} ends it.
class EchoHandler : public TSubscriber {
 public:
  EchoHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data)
      : TSubscriber(manager, type, id, std::move(data)) {
    OnMessage = [this](TFollowUp& followUp, bool isJson) {
      if (!isJson) return;
      const Json value = std::get<Json>(followUp);
      if (JsonBool(value, "finish")) {
        Finish();
        return;
      }
      SendMessage(Json{{"follow", value}}, false);
    };
  }
  void Run() override { SendMessage(Json{{"run", Data}}, false); }
  using TSubscriber::Data;
  using TSubscriber::PrintersWatcher;
  using TSubscriber::PrintJobsWatcher;
  using TSubscriber::ScannersWatcher;
};

// A handler without follow-ups that does nothing in Run.
class QuietHandler : public TSubscriber {
 public:
  QuietHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data)
      : TSubscriber(manager, type, id, std::move(data)) {}
  void Run() override {}
};

class ThrowingHandler : public TSubscriber {
 public:
  ThrowingHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data)
      : TSubscriber(manager, type, id, std::move(data)) {}
  void Run() override { throw std::runtime_error("handler broke"); }
};

// Binary requests: replies the body as text and the number of follow-up bodies seen.
class BodyHandler : public TSubscriber {
 public:
  BodyHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, std::unique_ptr<TStream> body)
      : TSubscriber(manager, type, id, std::move(body)) {
    OnMessage = [this](TFollowUp& followUp, bool isJson) {
      if (isJson) return;
      TStream* window = std::get<TStream*>(followUp);
      const auto bytes = window->ReadAll();
      SendMessage(Json{{"follow", std::string(bytes.begin(), bytes.end())}}, false);
    };
  }
  void Run() override {
    Stream->SetPosition(0);
    const auto bytes = Stream->ReadAll();
    SendMessage(Json{{"type", MessageTypeName(MessageType())}, {"body", std::string(bytes.begin(), bytes.end())},
                     {"printJobsWatcher", PrintJobsWatcher != nullptr},
                     {"printersWatcher", PrintersWatcher != nullptr}},
                false);
  }
};

// A dispatcher over a recording connection with the test handlers registered.
class DispatcherHarness {
 public:
  DispatcherHarness() : log_(dir_ / "events.jsonl", "kestrane1", false) {
    auto factories = std::make_shared<THandlerFactories>();
    factories->Register(TMessageType::ping, Track<EchoHandler>());
    factories->Register(TMessageType::serial, Track<EchoHandler>());
    factories->Register(TMessageType::about, Track<QuietHandler>());
    factories->Register(TMessageType::fonts_list, Track<ThrowingHandler>());
    auto body = [this](TSubscriberManager& m, TMessageType t, const std::string& id, std::unique_ptr<TStream> s) {
      auto handler = std::make_shared<BodyHandler>(m, t, id, std::move(s));
      last_ = handler;
      return std::static_pointer_cast<TSubscriber>(handler);
    };
    factories->RegisterStream(TMessageType::ClientPrintJob, body);
    factories->RegisterStream(TMessageType::ClientPrintJobGroup, body);
    connection = std::make_unique<RecordingConnection>();
    manager = TSubscriberManager::Create(&owner, log_, *connection, nullptr, factories);
  }

  // The handler most recently created.
  std::shared_ptr<TSubscriber> Last() const { return last_.lock(); }
  std::weak_ptr<TSubscriber> LastWeak() const { return last_; }
  std::vector<TEventEntry> Events() const { return TEventLog::ReadEntries(dir_ / "events.jsonl"); }

  // A text message as the connection hands it over: read where it arrived, then handled here.
  void Text(const std::string& text) { Read(text)(); }
  std::function<void()> Read(const std::string& text) { return connection->OnTextRead(text); }
  void Binary(const std::string& bytes) {
    connection->OnBinaryMessage(
        std::make_shared<TMemoryStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }

  TempDir dir_;
  TEventLog log_;
  ScriptedOwner owner;
  std::unique_ptr<RecordingConnection> connection;
  std::shared_ptr<TSubscriberManager> manager;

 private:
  template <class Handler>
  TRequestFactory Track() {
    return [this](TSubscriberManager& m, TMessageType t, const std::string& id, Json data) {
      auto handler = std::make_shared<Handler>(m, t, id, std::move(data));
      last_ = handler;
      return std::static_pointer_cast<TSubscriber>(handler);
    };
  }
  std::weak_ptr<TSubscriber> last_;
};

}  // namespace kestrane::test
