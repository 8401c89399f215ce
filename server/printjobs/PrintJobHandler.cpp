#include "server/printjobs/PrintJobHandler.h"

namespace kestrane {

TPrintJobHandler::TPrintJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                   std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams)
    : TPrintJobHandlerBase(manager, type, id, std::move(body), std::move(seams), "ClientPrintJob done") {}

TPrintJobHandler::~TPrintJobHandler() = default;

void TPrintJobHandler::Run() {
  // Reading the body, conversions, downloads and the spooler's writes all happen beside the GUI thread;
  // the request's end comes back to it.
  auto failure = std::make_shared<std::optional<std::string>>();
  RunBeside([this, failure](std::stop_token stop) { *failure = Print(stop); },
            [this, failure](std::exception_ptr error) { FinishPrinting(error ? FailureText(error) : *failure); });
}

std::optional<std::string> TPrintJobHandler::Print(const std::stop_token& stop) {
  try {
    Parser = std::make_unique<TClientPrintJobParser>(*Stream, ParserOptions(stop));
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Request, true);
    return std::nullopt;
  }
  KeepJobFolder(Parser->JobFolder());
  SendMessage(Json{{"result", "Parsing OK. Starting printing"}}, false);

  StartPrinting();
  std::optional<std::string> failure = PrintFiles(*Parser, std::nullopt, stop);
  // The body is not needed any more; a large job should not hold its message file until it is done.
  Parser->ReleaseData();
  Stream.reset();
  RemoveJobFolders();
  return failure;
}

}  // namespace kestrane
