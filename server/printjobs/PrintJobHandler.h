#pragma once
// Serves a print job a page sends as one binary message: parses the body, prints each file on the
// job's printer target, forwards the status changes of the spooler jobs that printing creates, and
// ends the request with "ClientPrintJob done" once printing is over and no spooler job is left to
// follow.

#include <memory>
#include <string>

#include "printing/ClientPrintJobParser.h"
#include "printing/targets/PrinterTargetOptions.h"
#include "server/printjobs/PrintJobHandlerBase.h"

namespace kestrane {

class TPrintJobHandler final : public TPrintJobHandlerBase {
 public:
  TPrintJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, std::unique_ptr<TStream> body,
                   TPrintJobHandlerSeams seams);
  ~TPrintJobHandler() override;

  void Run() override;

 private:
  // Beside the GUI thread: the job's error reply, or nothing (also when the body was refused, which
  // has ended the request).
  std::optional<std::string> Print(const std::stop_token& stop);

  std::unique_ptr<TClientPrintJobParser> Parser;
};

// The handler as the application builds it: the printer targets of the printer JSON, spooler printers
// and the private temp folder.
std::shared_ptr<TSubscriber> CreatePrintJobHandler(TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body,
                                                   const TPrinterTargetOptions& targets = {},
                                                   std::shared_ptr<TPrinterCapabilitiesCache> capabilities = nullptr);

}  // namespace kestrane
