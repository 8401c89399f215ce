#pragma once
// A page asking for scans: its dispatcher with the application's handlers, a real event-loop GUI thread,
// a scanners watcher over SANE's test backend (through a private configuration folder) and a private
// data folder for the allow list. The page going away destroys its handlers on the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "fixtures/CountingGui.h"
#include "fixtures/SaneTestConfig.h"
#include "server/HandlerFactories.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/scanning/ScanProgress.h"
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
  // The page's handlers and connection go, and nothing waits for the scanner's thread (which a test may hold).
  void Leave() {
    manager_.reset();
    connection_.reset();
  }
  std::size_t LiveHandlers() { return manager_ ? manager_->LiveHandlerCount() : 0; }

  // The page goes away: its handlers are destroyed on this thread, not the GUI thread.
  void Close() {
    Leave();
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

// Holds the scanner's thread once a scan has begun its first frame, until the test lets it go: what the test
// does meanwhile happens in the middle of the page, whichever thread runs first. It rides on the job's progress
// window (a scan must ask for one, as it does by default); `window` makes the window the test looks at, if any.
class TScanHold {
 public:
  TScanJobSeams Seams(TScanJobSeams seams = {}) {
    seams.progress = [this, window = std::move(seams.progress)](const std::string& scanner,
                                                                std::function<void()> cancel) {
      std::unique_ptr<IScanProgress> shown = window ? window(scanner, std::move(cancel)) : std::make_unique<TNoWindow>();
      HoldAfterTheFirstStep();
      return shown;
    };
    return seams;
  }
  // Before the scan is sent: the page whose GUI and scanner threads the hold uses.
  void Attach(TScanPage& page) {
    gui_ = &page.gui;
    watcher_ = &page.Watcher();
  }
  // Returns once the scanner's thread is held, or false after a bound.
  bool WaitHeld() { return Wait([this] { return held_; }); }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct TNoWindow final : IScanProgress {
    void Progress(int, int) override {}
  };

  // GUI thread, inside the job's start, before it posts its first step to the scanner's thread. The GUI's
  // next task runs after that start has returned, so once it has, the first step is queued: a task posted
  // then runs after that step.
  void HoldAfterTheFirstStep() {
    gui_->Post([this] { Set(started_); });
    watcher_->Post([this](TSaneLibrary&) {
      EXPECT_TRUE(Wait([this] { return started_; }));
      watcher_->Post([this](TSaneLibrary&) {
        Set(held_);
        EXPECT_TRUE(Wait([this] { return released_; })) << "the test never let the scanner go";
      });
    });
  }
  void Set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }
  template <typename Done>
  bool Wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }

  TCountingGui* gui_ = nullptr;
  TScannersWatcher* watcher_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool held_ = false;
  bool released_ = false;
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
