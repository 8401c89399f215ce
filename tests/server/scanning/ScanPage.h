#pragma once
// A page asking for scans: its dispatcher with the application's handlers, a real event-loop GUI thread,
// a scanners watcher over SANE's test backend (through a private configuration folder) and a private
// data folder for the allow list. The page going away destroys its handlers on the test's thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "fixtures/CountingGui.h"
#include "fixtures/SaneTestConfig.h"
#include "server/HandlerFactories.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/scanning/ScannersWatcher.h"
#include "server/support/DispatcherHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane::test {

class TScanPage {
 public:
  explicit TScanPage(TScanJobSeams seams = {}, std::shared_ptr<TScannersWatcher> watcher = nullptr)
      : dataHome_("LOCALAPPDATA", dir_.path().string()),
        events_(dir_ / "events.jsonl", "kestrane1", false),
        watcher_(watcher ? std::move(watcher) : std::make_shared<TScannersWatcher>()),
        connection_(std::make_unique<RecordingConnection>()) {
    TDeviceSessionOptions sessions;
    sessions.gui = &gui;
    auto factories = std::make_shared<THandlerFactories>(DefaultHandlerFactories({}, sessions, seams));
    manager_ = TSubscriberManager::Create(&owner_, events_, *connection_, nullptr, factories);
    manager_->ScannersWatcher = watcher_;
    std::filesystem::create_directories(GetUserDataFolder());
  }
  ~TScanPage() { Close(); }

  void Allow(const std::string& entry) {
    std::ofstream(GetUserDataFolder() / "allow_list", std::ios::app) << entry << "\r\n";
  }

  // A request as a page sends it, handled on the GUI thread; what escapes Run is thrown here.
  void Send(const std::string& id, const Json& data) {
    const std::string text = WriteJsonLine(Json{{"id", id}, {"type", "scan_job"}, {"data", data.dump()}});
    gui.InvokeSync([&] { connection_->OnTextMessage(text); });
  }

  // Every frame once a closing message has come (of the request `id`, when one is named).
  std::vector<Frame> WaitForEnd(const std::string& id = {}) {
    EXPECT_TRUE(WaitUntil([&] { return Ended(id); }, std::chrono::seconds(60)));
    gui.InvokeSync([] {});  // nothing posted before the end is still on its way
    return connection_->Frames();
  }
  bool Ended(const std::string& id = {}) {
    for (const auto& frame : connection_->Frames()) {
      if (frame.binary) continue;
      const Json reply = Json::parse(frame.bytes);
      if (JsonBool(reply, "last") && (id.empty() || JsonString(reply, "id") == id)) return true;
    }
    return false;
  }
  std::vector<Frame> Frames() { return connection_->Frames(); }
  std::size_t LiveHandlers() { return manager_ ? manager_->LiveHandlerCount() : 0; }

  // The page goes away: its handlers are destroyed on this thread, not the GUI thread.
  void Close() {
    manager_.reset();
    connection_.reset();
    // A watcher shared with other pages outlives this one, and the step of a scan it runs now may still
    // post to this page's GUI thread: that step ends before the page's bridge may go.
    if (watcher_ && watcher_->Installed()) watcher_->Invoke([](TSaneLibrary&) {}, "");
  }

  TScannersWatcher& Watcher() { return *watcher_; }
  std::vector<TEventEntry> Events() const { return TEventLog::ReadEntries(dir_ / "events.jsonl"); }

  TCountingGui gui;

 private:
  TSaneTestConfig sane_;
  TempDir dir_;
  ScopedEnv dataHome_;
  TEventLog events_;
  ScriptedOwner owner_;
  std::shared_ptr<TScannersWatcher> watcher_;
  std::unique_ptr<RecordingConnection> connection_;
  std::shared_ptr<TSubscriberManager> manager_;
};

// A slow device: reads of 512 bytes, each after a pause of `delayMicroseconds`, so that something can
// happen in the middle of a page.
inline TScanJobSeams SlowDevice(int delayMicroseconds) {
  TScanJobSeams seams;
  seams.configureDevice = [delayMicroseconds](TSaneDevice& device) {
    ASSERT_TRUE(device.SetBool("read-limit", true));
    ASSERT_TRUE(device.SetNumber("read-limit-size", 512));
    ASSERT_TRUE(device.SetBool("read-delay", true));
    ASSERT_TRUE(device.SetNumber("read-delay-duration", delayMicroseconds));
  };
  return seams;
}

// The payload of a binary reply: the bytes before the request id that ends it.
inline std::string Payload(const Frame& frame, const std::string& id) {
  EXPECT_TRUE(frame.binary);
  EXPECT_GE(frame.bytes.size(), id.size());
  EXPECT_EQ(frame.bytes.substr(frame.bytes.size() - id.size()), id);
  return frame.bytes.substr(0, frame.bytes.size() - id.size());
}

inline Json Text(const Frame& frame) {
  EXPECT_FALSE(frame.binary);
  return frame.binary ? Json() : Json::parse(frame.bytes);
}

}  // namespace kestrane::test
