#pragma once
// What the print-job and job-group handlers share: printing the files of a job on its printer
// target, following the spooler jobs that printing creates, the one end of the request (never while
// printing is still going on), the duplex dialog and the removal of the job folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "printing/ClientPrintJobParser.h"
#include "printing/targets/PrinterTargetOptions.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/dispatcher/Subscriber.h"

namespace kestrane {

class TPrinter;
class TPrinterCapabilitiesCache;

// What the handlers are built from beyond the request; tests replace the targets and the printer.
struct TPrintJobHandlerSeams {
  TClientPrintJobParserOptions Parser;
  // The printer object of one file: a spooler printer in the application (ApplicationSeams).
  std::function<std::unique_ptr<TPrinter>()> MakePrinter;
};

// The seams as the application sets them: the printer targets of the printer JSON (their print dialog
// shown on the GUI thread of `manager`), spooler printers that keep what each printer offers in
// `capabilities` (read afresh for every file without it) and the private temp folder.
TPrintJobHandlerSeams ApplicationSeams(const TPrinterTargetOptions& targets, TSubscriberManager& manager,
                                       std::shared_ptr<TPrinterCapabilitiesCache> capabilities);

class TPrintJobHandlerBase : public TSubscriber, public std::enable_shared_from_this<TPrintJobHandlerBase> {
 public:
  // Stops following the spooler jobs and removes the job folders.
  ~TPrintJobHandlerBase() override;

 protected:
  // `doneText` is the result of the request's last reply.
  TPrintJobHandlerBase(TSubscriberManager& manager, TMessageType type, const std::string& id,
                       std::unique_ptr<TStream> body, TPrintJobHandlerSeams seams, std::string doneText);

  const TPrintJobHandlerSeams& Seams() const { return seams_; }
  // From now on an end that spooler jobs bring about waits for FinishPrinting.
  void StartPrinting();
  // The folder goes once printing is over, or when the request ends.
  void KeepJobFolder(const std::filesystem::path& folder);
  // Beside the GUI thread, once every file is with the spooler: the job's folders go while the spooler
  // prints, not between the job's end and the page hearing of it. Deleting a large file just written
  // takes tens of milliseconds; until FinishPrinting no end can be sent, so the page still hears of the
  // end only once the folders are gone.
  void RemoveJobFolders();
  // Prints every file of one job; the error reply of the file that failed, or nothing. Replies about
  // the job carry "client_job_index" when `clientJobIndex` is given. `stop` reaches every file's waits
  // (peers, LibreOffice), and no file starts once it is asked to stop.
  std::optional<std::string> PrintFiles(TClientPrintJobParser& parser, std::optional<std::int32_t> clientJobIndex,
                                        const std::stop_token& stop);
  // The parser's options with `stop` reaching its downloads.
  TClientPrintJobParserOptions ParserOptions(const std::stop_token& stop) const;
  // Printing is over: the request ends with `failure`, or with the done reply when no spooler job is
  // left to follow.
  void FinishPrinting(const std::optional<std::string>& failure);

  // The text of a failure that escaped printing.
  static std::string FailureText(const std::exception_ptr& failure);

  // The reply with "client_job_index" as its last member when the index is given.
  static Json Tagged(Json reply, std::optional<std::int32_t> clientJobIndex);

 private:
  struct TFollowed {
    TPrintJobsWatcher::TToken Token = 0;  // 0 while subscribing
    std::optional<std::int32_t> ClientJobIndex;
  };

  void OnJobCreated(std::uint32_t jobId);
  void OnManualDuplex(const std::string& message);
  void OnJobStatus(std::uint32_t jobId, const TPrintJobStatus& status, bool last);
  // Under lock_: the request's one end.
  void EndLocked(const std::function<void()>& reply);
  void RemoveJobFoldersLocked();

  TPrintJobHandlerSeams seams_;
  std::string doneText_;
  // The file being printed and the position of its job; GUI thread only.
  TJobFileInfo* CurrentFile = nullptr;
  std::optional<std::int32_t> ClientJobIndex;

  std::mutex lock_;  // the fields below; never held while calling the watcher
  std::map<std::uint32_t, TFollowed> Jobs;
  std::vector<std::filesystem::path> folders_;
  bool printing_ = false;
  bool ended_ = false;
};

}  // namespace kestrane
