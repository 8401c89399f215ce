#pragma once
// One page holding device sessions: its dispatcher with the application's handlers, a real event-loop
// GUI thread on which requests run and device input arrives, and a private data folder for the allow
// list. The page going away destroys its sessions on the test's thread, as a connection's thread does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "devices/links/LinkTestSupport.h"
#include "server/HandlerFactories.h"
#include "server/SubscriberManager.h"
#include "server/support/DispatcherHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane::test {

class TSessionPage {
 public:
  explicit TSessionPage(TDeviceSessionOptions options = {})
      : dataHome_("LOCALAPPDATA", dir_.path().string()),
        events_(dir_ / "events.jsonl", "kestrane1", false),
        connection_(std::make_unique<RecordingConnection>()) {
    options.gui = &gui;
    auto factories = std::make_shared<THandlerFactories>(DefaultHandlerFactories({}, options));
    manager_ = TSubscriberManager::Create(&owner_, events_, *connection_, nullptr, factories);
    std::filesystem::create_directories(GetUserDataFolder());
  }
  ~TSessionPage() { Close(); }

  // Adds a line to the allow list (or the block list).
  void Allow(const std::string& entry, bool allowed = true) {
    std::ofstream(GetUserDataFolder() / (allowed ? "allow_list" : "block_list"), std::ios::app) << entry << "\r\n";
  }

  // A request or follow-up as a page sends it, handled on the GUI thread; what escapes is thrown here.
  void Send(const std::string& id, const std::string& type, const Json& data) {
    const std::string text = WriteJsonLine(Json{{"id", id}, {"type", type}, {"data", data.dump()}});
    gui.InvokeSync([&] { connection_->OnTextMessage(text); });
  }
  // Waits until the GUI thread has run everything queued before this call.
  void Drain() {
    gui.InvokeSync([] {});
  }

  std::vector<Json> Replies() {
    std::vector<Json> replies;
    if (connection_)
      for (const auto& text : connection_->Texts()) replies.push_back(Json::parse(text));
    return replies;
  }
  // Waits until there are at least `count` replies; all of them.
  std::vector<Json> WaitForReplies(std::size_t count) {
    WaitUntil([&] { return Replies().size() >= count; });
    return Replies();
  }
  std::size_t LiveSessions() { return manager_ ? manager_->LiveHandlerCount() : 0; }

  // The page goes away: its sessions are destroyed on this thread, not the GUI thread.
  void Close() {
    manager_.reset();
    connection_.reset();
  }

  TCountingGui gui;

 private:
  TempDir dir_;
  ScopedEnv dataHome_;
  TEventLog events_;
  ScriptedOwner owner_;
  std::unique_ptr<RecordingConnection> connection_;
  std::shared_ptr<TSubscriberManager> manager_;
};

// {"id","type":"message","data": value}
inline Json MessageReply(const std::string& id, const Json& value) {
  return Json{{"id", id}, {"type", "message"}, {"data", value}};
}
inline Json ErrorReply(const std::string& id, const std::string& text) {
  return Json{{"id", id}, {"type", "error"}, {"data", text}};
}
inline Json LastReply(const std::string& id) { return Json{{"id", id}, {"type", "message"}, {"last", true}}; }

}  // namespace kestrane::test
