#pragma once
// The print-job handlers' test bench: the dispatcher, the scripted spooler and recording targets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/ScriptedSpooler.h"
#include "printing/documents/FileBase.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/printer/Printer.h"
#include "server/printjobs/PrintJobHandlerBase.h"
#include "server/support/DispatcherHarness.h"
#include "support/FixtureOwned.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane::test {

inline const std::string kId = "job00001";

// A printer that only remembers its mode; the scripted targets never draw.
class TIdlePrinter final : public TPrinter {};

class THookedOwner final : public IDispatcherOwner {
 public:
  TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override {
    shown.push_back(text);
    EXPECT_EQ(type, TMsgDlgType::mtInformation);
    EXPECT_EQ(buttons, mbOK);
    if (whileShown) whileShown();
    return mrOk;
  }
  std::function<void()> whileShown;
  std::vector<std::string> shown;
};

struct TPrinted {
  std::string fileName;
  std::string content;
  bool rawMode = false;
  std::int32_t copies = 0;
};

// A dispatcher with one kind of print-job handler whose printer targets only record what they print,
// a scripted spooler behind the print-jobs watcher and an owner that records its dialogs.
template <class Handler>
class TPrintJobHarness : public ::testing::Test {
 protected:
  TPrintJobHarness(TMessageType type, std::string frameHeader, std::string doneText)
      : type_(type), frameHeader_(std::move(frameHeader)), doneText_(std::move(doneText)) {
    watcher->Start();
    auto factories = std::make_shared<THandlerFactories>();
    factories->RegisterStream(type_, [this](TSubscriberManager& m, TMessageType t,
                                                                   const std::string& id, std::unique_ptr<TStream> body) {
      TPrintJobHandlerSeams seams;
      seams.Parser.TempFolder = temp;
      seams.Parser.MakeTarget = [this](const Json&) {
        return std::make_unique<test::TScriptedTarget>(usesPrinter, [this](TClientPrintPrinterParser& self, TJobFileInfo& file,
                                                                              TPrinter& printer) {
          printed.push_back(
              {file.file_name, test::ReadJobData(file), printer.GetRawMode(), self.Copies()});
          if (step) step(file, printed.size());
          if (render) render(file, printer);
        });
      };
      seams.MakePrinter = [this]() -> std::unique_ptr<TPrinter> {
        if (makePrinter) return makePrinter();
        return std::make_unique<TIdlePrinter>();
      };
      auto handler = std::make_shared<Handler>(m, t, id, std::move(body), std::move(seams));
      handler_ = handler;
      return std::static_pointer_cast<TSubscriber>(handler);
    });
    manager = TSubscriberManager::Create(&owner, log, *connection, nullptr, factories);
    manager->PrintJobsWatcher = watcher;
  }

  void Send(const std::string& body) {
    std::string frame = frameHeader_ + body + std::string(2, '\0') + kId;
    connection->OnBinaryMessage(std::make_shared<TMemoryStream>(std::vector<std::uint8_t>(frame.begin(), frame.end())));
  }
  std::vector<Json> Replies() {
    std::vector<Json> replies;
    for (const auto& text : connection->Texts()) replies.push_back(Json::parse(text));
    return replies;
  }
  // Waits until a reply satisfies `pred`; the replies so far.
  std::vector<Json> WaitForReply(const std::function<bool(const Json&)>& pred) {
    std::vector<Json> replies;
    test::WaitUntil([&] {
      replies = Replies();
      return std::any_of(replies.begin(), replies.end(), pred);
    });
    return replies;
  }
  static bool IsLast(const Json& reply) { return JsonBool(reply, "last"); }
  static bool IsStatusOf(const Json& reply, std::uint32_t id) {
    return reply.contains("data") && reply["data"].is_object() && JsonInt(reply["data"], "id", -1) == id;
  }
  static std::string Result(const Json& reply) {
    return reply.contains("data") && reply["data"].is_object() ? JsonString(reply["data"], "result") : std::string();
  }
  int CountDone(const std::vector<Json>& replies) const {
    int done = 0;
    for (const auto& reply : replies) done += Result(reply) == doneText_;
    return done;
  }
  bool NoJobFolder() { return !std::filesystem::exists(temp) || std::filesystem::is_empty(temp); }

  TMessageType type_;
  std::string frameHeader_;
  std::string doneText_;
  test::TempDir dir;
  std::filesystem::path temp = dir / "tmp";
  TEventLog log{dir / "events.jsonl", "test", false};
  // Jobs stay in progress until the test completes them.
  test::TScriptedSpooler script;
  test::TFixtureOwned<TPrintJobsWatcher> ownWatcher{nullptr, 2, script.Sources()};
  std::shared_ptr<TPrintJobsWatcher> watcher = ownWatcher.Shared();
  THookedOwner owner;
  std::unique_ptr<test::RecordingConnection> connection = std::make_unique<test::RecordingConnection>();
  std::shared_ptr<TSubscriberManager> manager;

  bool usesPrinter = true;
  std::function<void(TJobFileInfo&, std::size_t)> step;
  // After the step: what the target does with the file on its printer (nothing unless set), and the
  // printer each file gets (an idle one unless set).
  std::function<void(TJobFileInfo&, TPrinter&)> render;
  std::function<std::unique_ptr<TPrinter>()> makePrinter;
  std::vector<TPrinted> printed;
  std::weak_ptr<Handler> handler_;
};

}  // namespace kestrane::test
