#include "server/printjobs/PrintJobGroupHandler.h"

namespace kestrane {

TPrintJobGroupHandler::TPrintJobGroupHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                             std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams)
    : TPrintJobHandlerBase(manager, type, id, std::move(body), std::move(seams), "ClientPrintJobGroup done") {}

TPrintJobGroupHandler::~TPrintJobGroupHandler() = default;

void TPrintJobGroupHandler::Run() {
  // As a single job's: the work beside the GUI thread, the end back on it.
  auto failure = std::make_shared<std::optional<std::string>>();
  RunBeside([this, failure](std::stop_token stop) { *failure = Print(stop); },
            [this, failure](std::exception_ptr error) { FinishPrinting(error ? FailureText(error) : *failure); });
}

std::optional<std::string> TPrintJobGroupHandler::Print(const std::stop_token& stop) {
  try {
    GroupParser = std::make_unique<TClientPrintJobGroupParser>(*Stream, ParserOptions(stop));
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Request, true);
    return std::nullopt;
  }
  SendMessage(Json{{"result", "Parsing OK. Starting printing"}}, false);

  StartPrinting();
  std::optional<std::string> failure = PrintJobs(stop);
  GroupParser.reset();
  Stream.reset();
  RemoveJobFolders();
  return failure;
}

std::optional<std::string> TPrintJobGroupHandler::PrintJobs(const std::stop_token& stop) {
  for (std::int32_t index = 0; index < GroupParser->Count(); ++index) {
    std::unique_ptr<TClientPrintJobOfGroup> job;
    try {
      job = GroupParser->GetJob(index);
    } catch (const std::exception& error) {
      // A broken job is the page's mistake, not a reason to drop the connection with no word.
      return WriteJsonLine(Json{{"id", -1}, {"client_job_index", index}, {"description", error.what()}});
    }
    // Each job has its own folder; the files of every job print before the request can end.
    KeepJobFolder(job->Parser().JobFolder());
    std::optional<std::string> failure = PrintFiles(job->Parser(), index, stop);
    job->Parser().ReleaseData();
    if (failure) return failure;
  }
  return std::nullopt;
}

std::shared_ptr<TSubscriber> CreatePrintJobGroupHandler(TSubscriberManager& manager, TMessageType type,
                                                        const std::string& id, std::unique_ptr<TStream> body,
                                                        const TPrinterTargetOptions& targets,
                                                        std::shared_ptr<TPrinterCapabilitiesCache> capabilities) {
  return std::make_shared<TPrintJobGroupHandler>(manager, type, id, std::move(body),
                                                 ApplicationSeams(targets, manager, std::move(capabilities)));
}

}  // namespace kestrane
