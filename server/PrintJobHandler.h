#pragma once
// Serves a print job a page sends as one binary message: parses the body, prints each file on the
// job's printer target, forwards the status changes of the spooler jobs that printing creates, and
// ends the request with "ClientPrintJob done" once printing is over and no spooler job is left to
// follow.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "printing/ClientPrintJobParser.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "printing/targets/PrinterTargetOptions.h"
#include "server/Subscriber.h"

namespace kestrane {

class TPrinter;

// What the handler is built from beyond the request; tests replace the targets and the printer.
struct TPrintJobHandlerSeams {
  TClientPrintJobParserOptions Parser;
  // The printer object of one file; empty means a spooler printer.
  std::function<std::unique_ptr<TPrinter>()> MakePrinter;
};

class TPrintJobHandler : public TSubscriber, public std::enable_shared_from_this<TPrintJobHandler> {
 public:
  TPrintJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, std::unique_ptr<TStream> body,
                   TPrintJobHandlerSeams seams);
  // Stops following the spooler jobs and removes the job folder.
  ~TPrintJobHandler() override;

  void Run() override;

 private:
  // The error reply of the file that failed, or nothing when every file printed.
  std::optional<std::string> PrintFiles();
  void OnJobCreated(std::uint32_t jobId);
  void OnManualDuplex(const std::string& message);
  void OnJobStatus(std::uint32_t jobId, const TPrintJobStatus& status, bool last);
  // Under lock_: the request's one end.
  void EndLocked(const std::function<void()>& reply);

  TPrintJobHandlerSeams seams_;
  std::unique_ptr<TClientPrintJobParser> Parser;
  TJobFileInfo* CurrentFile = nullptr;

  std::mutex lock_;  // the fields below; never held while calling the watcher
  std::map<std::uint32_t, TPrintJobsWatcher::TToken> Jobs;  // spooler job -> subscription (0 while subscribing)
  bool printing_ = false;
  bool ended_ = false;
};

// The handler as the application builds it: the printer targets of the printer JSON, spooler printers
// and the private temp folder.
std::shared_ptr<TSubscriber> CreatePrintJobHandler(TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body,
                                                   const TPrinterTargetOptions& targets = {});

}  // namespace kestrane
