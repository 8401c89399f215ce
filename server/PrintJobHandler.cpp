#include "server/PrintJobHandler.h"

namespace kestrane {

TPrintJobHandler::TPrintJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                   std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams)
    : TPrintJobHandlerBase(manager, type, id, std::move(body), std::move(seams), "ClientPrintJob done") {}

TPrintJobHandler::~TPrintJobHandler() = default;

void TPrintJobHandler::Run() {
  try {
    Parser = std::make_unique<TClientPrintJobParser>(*Stream, Seams().Parser);
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Request, true);
    return;
  }
  KeepJobFolder(Parser->JobFolder());
  SendMessage(Json{{"result", "Parsing OK. Starting printing"}}, false);

  StartPrinting();
  const std::optional<std::string> failure = PrintFiles(*Parser, std::nullopt);
  // The body is not needed any more; a large job should not hold its message file until it is done.
  Parser->ReleaseData();
  Stream.reset();
  FinishPrinting(failure);
}

}  // namespace kestrane
