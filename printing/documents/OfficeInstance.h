#pragma once
// One private LibreOffice kept running between documents: the UNO helper (office_to_pdf.py) run by
// python3 in a process group of its own, which starts soffice with the instance's own profile, HOME
// and TMPDIR in a private folder and converts one document per request. Ending the instance closes
// the helper's input, which ends LibreOffice; so does the agent's own end, however it comes.
// An instance belongs to one owner (the page that sent its documents) and is given no other's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "core/Json.h"
#include "core/StopFd.h"
#include "platform/system/ChildProcess.h"
#include "printing/documents/OfficeConversion.h"

namespace kestrane {

// The helper's exit statuses, also the status of its answers.
enum EOfficeStatus : int {
  kOfficeConverted = 0,
  kOfficeMissing = 3,
  kOfficeDocument = 4,
  kOfficeExport = 5,
  kOfficeEnded = 6,
  // LibreOffice or the helper had gone before the document reached it, or the helper was ended from
  // outside: not the document's doing.
  kOfficeGone = 7,
};

struct TOfficeReply {
  int status = kOfficeEnded;
  std::string reason;
  bool timedOut = false;
  bool answered = false;  // LibreOffice answered the helper at some time
  bool stopped = false;   // the stop came first; the instance was ended with the document
};

class TOfficeInstance {
 public:
  using TClock = std::chrono::steady_clock;

  // Starts the helper for `owner`'s documents; EOfficeMissing when it cannot be run. The profile is a
  // copy of `pristine`, or a new one where there is none; with `profile` given, LibreOffice makes its
  // profile there instead, outside the instance's folder (a pristine profile being made).
  TOfficeInstance(const TOfficeTools& tools, std::string owner, const std::filesystem::path& pristine,
                  const std::filesystem::path& profile = {});
  // Ends LibreOffice and the helper, killing what is left after a short while, and removes the folder.
  ~TOfficeInstance();
  TOfficeInstance(const TOfficeInstance&) = delete;
  TOfficeInstance& operator=(const TOfficeInstance&) = delete;

  // Whether another document may be given to this instance: it neither failed as a whole nor ended.
  bool Serves() const;
  // Whether this instance runs the programs and the memory bound of `tools`.
  bool Runs(const TOfficeTools& tools) const;
  const std::string& Owner() const { return owner_; }

  // Asks LibreOffice to end and waits for the helper until `deadline` or `stop`; whether both ended
  // of themselves with nothing failed (a profile they wrote is then whole). What is left is killed.
  bool Finish(TClock::time_point deadline, const std::stop_token& stop = {});
  // Ends LibreOffice at once, with nothing saved: for an instance whose profile is thrown away.
  void Abandon() { Kill(); }

  // Converts one document, waiting for the answer until `deadline` or `stop`; once either comes or the
  // instance fails as a whole, it serves no more. A stop ends LibreOffice with every process of its
  // group at once: a document held inside it cannot be taken back any other way.
  TOfficeReply Convert(const std::string& module, const std::string& source, const std::string& target,
                       const std::string& password, TClock::time_point deadline, const std::stop_token& stop = {});

 private:
  // The next line from the helper, or false at its end, the deadline (`reply.timedOut` then set) or
  // the stop (`reply.stopped`).
  bool ReadLine(std::string& line, TClock::time_point deadline, const TStopFd& stop, TOfficeReply& reply);
  void Kill();

  TOfficeTools tools_;
  std::string owner_;
  std::filesystem::path folder_;
  TSpawnedProcess helper_;
  std::string pending_;
  std::string lastWords_;  // what the helper wrote that is not an answer: a failure's trace
  bool answered_ = false;
  bool serves_ = true;
  bool reaped_ = false;
};

}  // namespace kestrane
