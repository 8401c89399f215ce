/*
 * Holds what the single and group print handlers share. PrintFiles prints a job's files beside the
 * GUI thread, using a new printer for each file, and hooks each file's callbacks. A spooler job
 * that printing creates is followed through the print jobs watcher, and its status changes are
 * forwarded tagged with the job's group index. printing_, Jobs and ended_, guarded by lock_,
 * decide the request's single end. FinishPrinting ends at once on failure or when no job is
 * followed; otherwise the last status of the last followed job ends it.
 */
#include "server/printjobs/PrintJobHandlerBase.h"

#include "printing/printer/CupsPrinter.h"
#include "printing/targets/ClientPrintPrinterParser.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane {
namespace {

// However much of each goes; a folder left behind is not worth failing the request over.
void RemoveFolders(const std::vector<std::filesystem::path>& folders) {
  // Errors are collected into ignored, so remove_all never throws here and every folder is tried.
  for (const auto& folder : folders) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

constexpr const char* kDefaultDuplexMessage =
    "First half of the print job has been printed.\r\n"
    "Please flip over the printed papers for the second side printing and then click [OK];";

}  // namespace

namespace {

// The application's print dialog, shown on the GUI thread while the job waits beside it.
class TPrintDialogOnGui final : public IPrintDialog {
 public:
  TPrintDialogOnGui(IPrintDialog& dialog, std::weak_ptr<TSubscriberManager> manager)
      : dialog_(dialog), manager_(std::move(manager)) {}
  bool Execute(TPrinter& printer, int copies) override {
    auto manager = manager_.lock();
    // With the dispatcher gone there is no GUI to show the dialog on, so the print counts as
    // declined.
    if (!manager) return false;
    bool accepted = false;
    // WaitOnGui runs the dialog on the GUI thread while this thread waits, which is why accepted
    // can be captured by reference.
    manager->WaitOnGui([&] { accepted = dialog_.Execute(printer, copies); });
    return accepted;
  }

 private:
  IPrintDialog& dialog_;
  std::weak_ptr<TSubscriberManager> manager_;
};

}  // namespace

TPrintJobHandlerSeams ApplicationSeams(const TPrinterTargetOptions& targets, TSubscriberManager& manager,
                                       std::shared_ptr<TPrinterCapabilitiesCache> capabilities) {
  TPrintJobHandlerSeams seams;
  // Each call makes a new CUPS printer, all sharing one capabilities cache.
  seams.MakePrinter = [capabilities]() -> std::unique_ptr<TPrinter> {
    return std::make_unique<TCupsPrinter>(capabilities);
  };
  std::shared_ptr<IPrintDialog> dialog;
  // Without an application dialog, dialog stays null and every target gets no dialog.
  if (targets.printDialog != nullptr)
    dialog = std::make_shared<TPrintDialogOnGui>(*targets.printDialog, manager.weak_from_this());
  // The wrapper is made once and shared by every target. The lambda's copy of dialog keeps it
  // alive, while each target gets only the raw pointer.
  seams.Parser.MakeTarget = [targets, dialog](const Json& printer) {
    TPrinterTargetOptions options = targets;
    options.printDialog = dialog.get();
    return CreatePrinterTarget(printer, options);
  };
  return seams;
}

TPrintJobHandlerBase::TPrintJobHandlerBase(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                           std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams,
                                           std::string doneText)
    : TSubscriber(manager, type, id, std::move(body)), seams_(std::move(seams)), doneText_(std::move(doneText)) {}

TPrintJobHandlerBase::~TPrintJobHandlerBase() {
  std::map<std::uint32_t, TFollowed> jobs;
  {
    std::lock_guard guard(lock_);
    // ended_ is set first, under the lock, so a status callback still running finds it and sends
    // nothing.
    ended_ = true;
    jobs.swap(Jobs);
    RemoveJobFoldersLocked();
  }
  if (PrintJobsWatcher)
    for (const auto& [jobId, followed] : jobs) {
      if (followed.Token != 0)
        PrintJobsWatcher->Unsubscribe(followed.Token);
      else
        PrintJobsWatcher->UnsubscribeJob(jobId);
    }
}

std::string TPrintJobHandlerBase::FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    // An exception not derived from std::exception still yields an error text.
    return "Unknown failure";
  }
}

Json TPrintJobHandlerBase::Tagged(Json reply, std::optional<std::int32_t> clientJobIndex) {
  // Only group jobs have an index, so a single job's replies stay untagged.
  if (clientJobIndex) reply["client_job_index"] = *clientJobIndex;
  return reply;
}

void TPrintJobHandlerBase::StartPrinting() {
  std::lock_guard guard(lock_);
  printing_ = true;
}

void TPrintJobHandlerBase::KeepJobFolder(const std::filesystem::path& folder) {
  std::lock_guard guard(lock_);
  folders_.push_back(folder);
}

TClientPrintJobParserOptions TPrintJobHandlerBase::ParserOptions(const std::stop_token& stop) const {
  TClientPrintJobParserOptions options = seams_.Parser;
  // Downloads made while parsing stop when the request is stopped.
  options.Http.Stop = stop;
  return options;
}

std::optional<std::string> TPrintJobHandlerBase::PrintFiles(TClientPrintJobParser& parser,
                                                            std::optional<std::int32_t> clientJobIndex,
                                                            const std::stop_token& stop) {
  ClientJobIndex = clientJobIndex;
  TClientPrintPrinterParser& target = parser.PrinterInfo();
  for (const auto& file : parser.Files()) {
    TJobFileInfo& description = *file;
    // The page has gone: whatever it would still print reaches nobody.
    if (stop.stop_requested()) return "The print job was stopped";
    description.stop = stop;
    if (const auto manager = Manager.lock()) description.origin = manager->Origin();
    try {
      // A new printer object for each file, so one file's settings on the printer do not reach the
      // next.
      std::unique_ptr<TPrinter> printer = seams_.MakePrinter();
      // CurrentFile lets OnJobCreated name the file in its reply, and it is cleared on every way
      // out of the loop.
      CurrentFile = &description;
      description.OnJobCreated = [this](std::uint32_t jobId) { OnJobCreated(jobId); };
      description.OnDecrypt = [this](const std::string& encrypted) { return DecryptSecret(encrypted); };
      description.OnManualDuplex = [this](const std::string& message) { OnManualDuplex(message); };
      description.folder = parser.ExtractFile(description.file_name, description.file_content_type);
      target.SetCopies(description.copies);
      // Raw mode matters only when the target prints through the printer object.
      if (target.UsesPrinter()) printer->SetRawMode(parser.FileType() == TFileType::ftRaw);
      target.Print(description, *printer);
    } catch (const std::exception& error) {
      CurrentFile = nullptr;
      Json reply{{"file", description.file_name}, {"id", -1}};
      reply = Tagged(std::move(reply), clientJobIndex);
      reply["description"] = std::string("Job cancelled: ") + error.what();
      // The first failing file ends the loop. Later files are not printed, and this reply becomes
      // the request's failure.
      return WriteJsonLine(reply);
    }
  }
  CurrentFile = nullptr;
  return std::nullopt;
}

void TPrintJobHandlerBase::FinishPrinting(const std::optional<std::string>& failure) {
  std::lock_guard guard(lock_);
  printing_ = false;
  // If the request has already ended, there is nothing left to send.
  if (ended_) return;
  if (failure) {
    // For example, with three files where the second throws, PrintFiles' reply goes out as the
    // error, even if the first file's spooler job is still followed.
    EndLocked([&] { SendError(*failure, TErrorKind::Request, true); });
  } else if (Jobs.empty()) {
    // Nothing left to follow: jobs sent straight to a device, or jobs that ended while printing went on.
    EndLocked([&] { SendMessage(Json{{"result", doneText_}}, true); });
  }
}

void TPrintJobHandlerBase::OnJobCreated(std::uint32_t jobId) {
  if (jobId == 0) {
    std::lock_guard guard(lock_);
    if (!ended_) {
      Json reply{{"file", CurrentFile != nullptr ? CurrentFile->folder : std::string()}, {"id", -1}};
      reply = Tagged(std::move(reply), ClientJobIndex);
      reply["description"] = "Print job of this file could not be watched";
      SendMessage(reply, false);
    }
    return;
  }
  if (!PrintJobsWatcher) return;
  {
    std::lock_guard guard(lock_);
    // A job is followed once, however often printing names it.
    if (!Jobs.try_emplace(jobId, TFollowed{0, ClientJobIndex}).second) return;
  }
  // The callback holds the handler only while it runs: the request may end, and the handler go,
  // from inside it.
  std::weak_ptr<TPrintJobHandlerBase> weak = weak_from_this();
  // The entry already exists with token 0 before subscribing, so a status that arrives at once is
  // forwarded, and the destructor can still drop the job by its id.
  const TPrintJobsWatcher::TToken token =
      PrintJobsWatcher->SubscribeJob(jobId, [weak](std::uint32_t id, const TPrintJobStatus& status, bool last) {
        if (auto self = weak.lock()) self->OnJobStatus(id, status, last);
      });
  std::lock_guard guard(lock_);
  // If the job's last status came first and erased the entry, the token is not stored.
  if (auto it = Jobs.find(jobId); it != Jobs.end()) it->second.Token = token;
}

void TPrintJobHandlerBase::OnManualDuplex(const std::string& message) {
  // An empty message shows the default text asking the user to flip the pages over.
  ShowMessageDialog(message.empty() ? kDefaultDuplexMessage : message, TMsgDlgType::mtInformation, mbOK);
}

void TPrintJobHandlerBase::OnJobStatus(std::uint32_t jobId, const TPrintJobStatus& status, bool last) {
  std::lock_guard guard(lock_);
  if (ended_) return;
  const auto it = Jobs.find(jobId);
  if (it == Jobs.end()) return;
  // Each status goes out tagged with the group index recorded when its job was created, not the
  // current one.
  SendMessage(Tagged(status.ToJSON(), it->second.ClientJobIndex), false);
  if (!last) return;
  Jobs.erase(it);
  // A first manual-duplex pass, or a group's first job, can end while printing goes on: the end
  // waits for printing.
  if (printing_ || !Jobs.empty()) return;
  // For example, a group's jobs 11 and 12. Job 11's last status arrives while printing_ is true
  // and only erases it. FinishPrinting then sees job 12 still followed and waits. Job 12's last
  // status ends the request here.
  EndLocked([&] { SendMessage(Json{{"result", doneText_}}, true); });
}

void TPrintJobHandlerBase::EndLocked(const std::function<void()>& reply) {
  // The caller holds lock_. ended_ is set first, so no later callback and no FinishPrinting sends
  // a second end.
  ended_ = true;
  // Every file of a job shares its folder, so the folders go only now, before the page hears of the end.
  RemoveJobFoldersLocked();
  reply();
}

void TPrintJobHandlerBase::RemoveJobFolders() {
  std::vector<std::filesystem::path> folders;
  {
    std::lock_guard guard(lock_);
    folders.swap(folders_);
  }
  // Not under the lock: the spooler's word on jobs already sent is passed on meanwhile.
  RemoveFolders(folders);
}

void TPrintJobHandlerBase::RemoveJobFoldersLocked() {
  // The caller holds lock_, so no folder is added while these are removed.
  RemoveFolders(folders_);
  folders_.clear();
}

}  // namespace kestrane
