#pragma once
// One page holding device sessions: its dispatcher with the application's handlers, a real event-loop
// GUI thread on which requests run, device input arrives and the outcomes of work done beside it come
// back, and private data and temp folders. The page going away destroys its sessions on the test's
// thread, as a connection's thread does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "devices/links/LinkTestSupport.h"
#include "server/HandlerFactories.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/oneshot/MiscSources.h"
#include "server/support/DispatcherHarness.h"
#include "server/support/LargeAllocations.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane::test {

class TSessionPage {
 public:
  explicit TSessionPage(TDeviceSessionOptions options = {}, const TMiscSources& misc = {})
      : dataHome_("LOCALAPPDATA", dir_.path().string()),
        cache_("XDG_CACHE_HOME", (dir_ / "cache").string()),
        events_(dir_ / "events.jsonl", "kestrane1", false),
        connection_(std::make_unique<RecordingConnection>()) {
    options.gui = &gui;
    auto factories = std::make_shared<THandlerFactories>(DefaultHandlerFactories({}, options, {}, misc));
    manager_ = TSubscriberManager::Create(&owner_, events_, *connection_, nullptr, factories);
    manager_->SetGuiBridge(&gui);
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
  // As Send, with the message read first where a connection's thread reads it; how many allocations of
  // at least `atLeast` bytes the GUI thread made handling it.
  std::size_t SendCountingCopies(const std::string& id, const std::string& type, const Json& data, std::size_t atLeast) {
    const auto handle = connection_->OnTextRead(WriteJsonLine(Json{{"id", id}, {"type", type}, {"data", data.dump()}}));
    std::size_t copies = 0;
    gui.InvokeSync([&] {
      TLargeAllocations large(atLeast);
      handle();
      copies = large.Count();
    });
    return copies;
  }
  // A binary request as a page sends it (the id is 8 characters), handled on the GUI thread.
  void SendJob(const std::string& id, const std::string& body) {
    const std::string frame = std::string("\x63\x70\x6A\x02", 4) + body + std::string(2, '\0') + id;
    auto message = std::make_shared<TMemoryStream>(std::vector<std::uint8_t>(frame.begin(), frame.end()));
    gui.InvokeSync([&] { connection_->OnBinaryMessage(message); });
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
  // The replies of one request, in the order they were sent.
  std::vector<Json> RepliesOf(const std::string& id) {
    std::vector<Json> replies;
    for (auto& reply : Replies())
      if (reply["id"] == id) replies.push_back(std::move(reply));
    return replies;
  }
  // Waits until the request has ended; its replies.
  std::vector<Json> WaitForLast(const std::string& id) {
    WaitUntil([&] {
      const auto replies = RepliesOf(id);
      return !replies.empty() && JsonBool(replies.back(), "last");
    });
    return RepliesOf(id);
  }
  // Waits until there are at least `count` replies; all of them.
  std::vector<Json> WaitForReplies(std::size_t count) {
    WaitUntil([&] { return Replies().size() >= count; });
    return Replies();
  }
  std::size_t LiveSessions() { return manager_ ? manager_->LiveHandlerCount() : 0; }
  bool Ended() const { return connection_ && connection_->Ended(); }
  // The event store's file as text.
  std::string Events() {
    std::ifstream file(dir_ / "events.jsonl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The connection ends as a connection's thread ends it: the dispatcher goes on this thread, and the
  // connection stays to be looked at.
  void Leave() {
    manager_.reset();
    if (auto destroy = std::exchange(connection_->OnDestroy, nullptr)) destroy();
  }
  // The page goes away: its sessions are destroyed on this thread, not the GUI thread.
  void Close() {
    manager_.reset();
    connection_.reset();
  }

  TCountingGui gui;

 private:
  TempDir dir_;
  ScopedEnv dataHome_;
  ScopedEnv cache_;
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
