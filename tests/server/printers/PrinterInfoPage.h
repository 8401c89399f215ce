#pragma once
// Pages talking to real dispatchers with the application's handlers; every frame any page receives
// goes into one log, so the order across pages is visible.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/Json.h"
#include "server/HandlerFactories.h"
#include "server/connection/ServerConnection.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/support/DispatcherHarness.h"

namespace kestrane::test {

struct TWireFrame {
  std::string Page;
  std::string Text;
  Json Message;
};

class TWireLog {
 public:
  void Add(const std::string& page, const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back({page, text, Json::parse(text)});
    }
    changed_.notify_all();
  }
  std::vector<TWireFrame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<TWireFrame> Of(const std::string& page) {
    std::vector<TWireFrame> mine;
    for (auto& f : Frames())
      if (f.Page == page) mine.push_back(f);
    return mine;
  }
  // Waits until `done` holds for all frames; fails the test when that takes too long.
  std::vector<TWireFrame> WaitFor(const std::function<bool(const std::vector<TWireFrame>&)>& done) {
    std::unique_lock lock(mutex_);
    const bool reached = changed_.wait_for(lock, std::chrono::seconds(15), [&] { return done(frames_); });
    EXPECT_TRUE(reached) << "the expected replies did not arrive";
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TWireFrame> frames_;
};

class TLoggingConnection final : public IServerConnection {
 public:
  TLoggingConnection(std::string page, TWireLog& log) : page_(std::move(page)), log_(log) {}
  ~TLoggingConnection() override {
    if (OnDestroy) OnDestroy();
  }
  void SendText(std::string text) override { log_.Add(page_, text); }
  void SendBinary(std::vector<std::uint8_t>) override { ADD_FAILURE() << "no binary replies expected"; }
  std::string Origin() const override { return "https://shop.example"; }

 private:
  std::string page_;
  TWireLog& log_;
};

// One page: its connection and its dispatcher with the application's handlers. The test thread is the
// GUI thread.
class TPage {
 public:
  TPage(std::string name, TWireLog& wire, TEventLog& events, std::shared_ptr<TPrintersWatcher> watcher)
      : connection_(std::make_unique<TLoggingConnection>(std::move(name), wire)) {
    manager_ = TSubscriberManager::Create(&owner_, events, *connection_, nullptr,
                                          std::make_shared<THandlerFactories>(DefaultHandlerFactories()));
    manager_->PrintersWatcher = std::move(watcher);
  }

  // A request of `type` with its data object.
  void Request(const std::string& id, const std::string& type, const Json& data = Json::object()) {
    connection_->OnTextMessage(WriteJsonLine(Json{{"id", id}, {"type", type}, {"data", data.dump()}}));
  }
  // The page goes away: its dispatcher and handlers with it.
  void Close() {
    manager_.reset();
    connection_.reset();
  }

 private:
  ScriptedOwner owner_;
  std::unique_ptr<TLoggingConnection> connection_;
  std::shared_ptr<TSubscriberManager> manager_;
};

inline bool IsLast(const TWireFrame& f) { return f.Message.value("last", false); }
inline bool IsError(const TWireFrame& f) { return f.Message.value("type", "") == "error"; }

}  // namespace kestrane::test
