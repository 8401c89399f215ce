#include "server/PrintJobHandler.h"

#include <vector>

#include "printing/printer/CupsPrinter.h"

namespace kestrane {
namespace {

constexpr const char* kDefaultDuplexMessage =
    "First half of the print job has been printed.\r\n"
    "Please flip over the printed papers for the second side printing and then click [OK];";

}  // namespace

TPrintJobHandler::TPrintJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                   std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams)
    : TSubscriber(manager, type, id, std::move(body)), seams_(std::move(seams)) {
  if (!seams_.MakePrinter) seams_.MakePrinter = [] { return std::make_unique<TCupsPrinter>(); };
}

TPrintJobHandler::~TPrintJobHandler() {
  std::map<std::uint32_t, TPrintJobsWatcher::TToken> jobs;
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    jobs.swap(Jobs);
  }
  if (PrintJobsWatcher)
    for (const auto& [jobId, token] : jobs) {
      if (token != 0)
        PrintJobsWatcher->Unsubscribe(token);
      else
        PrintJobsWatcher->UnsubscribeJob(jobId);
    }
  if (Parser) Parser->RemoveJobFolder();
}

void TPrintJobHandler::Run() {
  try {
    Parser = std::make_unique<TClientPrintJobParser>(*Stream, seams_.Parser);
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Request, true);
    return;
  }
  SendMessage(Json{{"result", "Parsing OK. Starting printing"}}, false);

  {
    std::lock_guard guard(lock_);
    printing_ = true;
  }
  const std::optional<std::string> failure = PrintFiles();
  CurrentFile = nullptr;
  // The body is not needed any more; a large job should not hold its message file until it is done.
  Parser->ReleaseData();
  Stream.reset();

  std::lock_guard guard(lock_);
  printing_ = false;
  if (ended_) return;
  if (failure) {
    EndLocked([&] { SendError(*failure, TErrorKind::Request, true); });
  } else if (Jobs.empty()) {
    // Nothing left to follow: jobs sent straight to a device, or jobs that ended while printing went on.
    EndLocked([&] { SendMessage(Json{{"result", "ClientPrintJob done"}}, true); });
  }
}

std::optional<std::string> TPrintJobHandler::PrintFiles() {
  TClientPrintPrinterParser& target = Parser->PrinterInfo();
  for (const auto& file : Parser->Files()) {
    TJobFileInfo& description = *file;
    try {
      std::unique_ptr<TPrinter> printer = seams_.MakePrinter();
      CurrentFile = &description;
      description.OnJobCreated = [this](std::uint32_t jobId) { OnJobCreated(jobId); };
      description.OnDecrypt = [this](const std::string& encrypted) { return DecryptSecret(encrypted); };
      description.OnManualDuplex = [this](const std::string& message) { OnManualDuplex(message); };
      description.folder = Parser->ExtractFile(description.file_name, description.file_content_type);
      target.SetCopies(description.copies);
      if (target.UsesPrinter()) printer->SetRawMode(Parser->FileType() == TFileType::ftRaw);
      target.Print(description, *printer);
    } catch (const std::exception& error) {
      return WriteJsonLine(Json{{"file", description.file_name},
                                {"id", -1},
                                {"description", std::string("Job cancelled: ") + error.what()}});
    }
  }
  return std::nullopt;
}

void TPrintJobHandler::OnJobCreated(std::uint32_t jobId) {
  if (jobId == 0) {
    std::lock_guard guard(lock_);
    if (!ended_)
      SendMessage(Json{{"file", CurrentFile != nullptr ? CurrentFile->folder : std::string()},
                       {"id", -1},
                       {"description", "Print job of this file could not be watched"}},
                  false);
    return;
  }
  if (!PrintJobsWatcher) return;
  {
    std::lock_guard guard(lock_);
    Jobs.emplace(jobId, 0);
  }
  // The callback holds the handler only while it runs: the request may end, and the handler go,
  // from inside it.
  std::weak_ptr<TPrintJobHandler> weak = weak_from_this();
  const TPrintJobsWatcher::TToken token =
      PrintJobsWatcher->SubscribeJob(jobId, [weak](std::uint32_t id, const TPrintJobStatus& status, bool last) {
        if (auto self = weak.lock()) self->OnJobStatus(id, status, last);
      });
  std::lock_guard guard(lock_);
  if (auto it = Jobs.find(jobId); it != Jobs.end()) it->second = token;
}

void TPrintJobHandler::OnManualDuplex(const std::string& message) {
  ShowMessageDialog(message.empty() ? kDefaultDuplexMessage : message, TMsgDlgType::mtInformation, mbOK);
}

void TPrintJobHandler::OnJobStatus(std::uint32_t jobId, const TPrintJobStatus& status, bool last) {
  std::lock_guard guard(lock_);
  if (ended_) return;
  SendMessage(status.ToJSON(), false);
  if (!last) return;
  Jobs.erase(jobId);
  // A first manual-duplex pass can end while its dialog is still open: the end waits for printing.
  if (printing_ || !Jobs.empty()) return;
  EndLocked([&] { SendMessage(Json{{"result", "ClientPrintJob done"}}, true); });
}

void TPrintJobHandler::EndLocked(const std::function<void()>& reply) {
  ended_ = true;
  // Every file of the job shares the folder, so it goes only now, before the page hears of the end.
  if (Parser) Parser->RemoveJobFolder();
  reply();
}

}  // namespace kestrane
