#pragma once
// Serves a group of print jobs a page sends in one binary message: each job's files print as a
// single print job's would, every reply about a job carries its position in the group
// ("client_job_index"), and the request ends with "ClientPrintJobGroup done" once the spooler jobs
// of the whole group are gone.

#include <memory>
#include <string>

#include "printing/ClientPrintJobGroupParser.h"
#include "printing/targets/PrinterTargetOptions.h"
#include "server/printjobs/PrintJobHandlerBase.h"

namespace kestrane {

class TPrintJobGroupHandler final : public TPrintJobHandlerBase {
 public:
  TPrintJobGroupHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                        std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams);
  ~TPrintJobGroupHandler() override;

  void Run() override;

 private:
  // Beside the GUI thread: the group's error reply, or nothing (also when the blob was refused, which
  // has ended the request).
  std::optional<std::string> Print(const std::stop_token& stop);
  // The error reply of the job that failed (its body or one of its files), or nothing.
  std::optional<std::string> PrintJobs(const std::stop_token& stop);

  std::unique_ptr<TClientPrintJobGroupParser> GroupParser;
};

std::shared_ptr<TSubscriber> CreatePrintJobGroupHandler(TSubscriberManager& manager, TMessageType type,
                                                        const std::string& id, std::unique_ptr<TStream> body,
                                                        const TPrinterTargetOptions& targets = {},
                                                        std::shared_ptr<TPrinterCapabilitiesCache> capabilities = nullptr);

}  // namespace kestrane
