#pragma once
// A page with a dispatcher that serves the application's one-shot handlers over a recording connection,
// its site lists in a private data folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "server/HandlerFactories.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/support/DispatcherHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane::test {

class TMiscPage {
 public:
  explicit TMiscPage(const TMiscSources& sources = {}, TCertificateStorage* authority = nullptr)
      : log_(dir_ / "events.jsonl", "kestrane1", false), connection_(std::make_unique<RecordingConnection>()) {
    std::filesystem::create_directories(GetUserDataFolder());
    manager = TSubscriberManager::Create(&owner_, log_, *connection_, authority,
                                         std::make_shared<THandlerFactories>(DefaultHandlerFactories({}, {}, {}, sources)));
  }

  // The request's reply frames, exactly as sent.
  std::vector<std::string> Ask(const std::string& type, const Json& data = Json::object(), const std::string& id = "1") {
    connection_->Clear();
    connection_->OnTextMessage(WriteJsonLine(Json{{"id", id}, {"type", type}, {"data", data.dump()}}));
    return connection_->Texts();
  }
  // The "data" of the one message reply, after checking that the request ended with it.
  Json Data(const std::string& type, const Json& data = Json::object()) {
    const auto frames = Ask(type, data);
    EXPECT_EQ(frames.size(), 2u) << type;
    if (frames.size() != 2) return Json();
    EXPECT_EQ(frames[1], R"({ "id" : "1", "type" : "message", "last" : true })") << type;
    const Json reply = Json::parse(frames[0]);
    EXPECT_EQ(reply.value("type", ""), "message") << frames[0];
    return reply.value("data", Json());
  }
  // The text of the one error reply, after checking that the request ended with it.
  std::string Error(const std::string& type, const Json& data = Json::object()) {
    const auto frames = Ask(type, data);
    EXPECT_EQ(frames.size(), 2u) << type;
    if (frames.size() != 2) return {};
    const Json reply = Json::parse(frames[0]);
    EXPECT_EQ(reply.value("type", ""), "error") << frames[0];
    return reply.value("data", "");
  }

  static std::filesystem::path SiteFolder() { return GetUserDataFolder(); }

  TempDir dir_;
  // The site lists and everything else of the user's data go into the temp folder.
  ScopedEnv appData_{"LOCALAPPDATA", (dir_ / "appdata").string()};

 private:
  TEventLog log_;
  ScriptedOwner owner_;
  std::unique_ptr<RecordingConnection> connection_;

 public:
  std::shared_ptr<TSubscriberManager> manager;
};

}  // namespace kestrane::test
