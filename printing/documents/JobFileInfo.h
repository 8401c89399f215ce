#pragma once
// The description of one file of a print job: what the sender said about it, where it was extracted
// and the events through which printing talks back to the request handler. Each description knows
// which renderer prints it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/Exceptions.h"
#include "core/FileSpan.h"

namespace kestrane {

class TCustomPaperSize;
class TFileBase;
class TPrinter;
class TUnpackBudget;

// An entry of a job's file list that cannot be printed as given.
class EJobFileInfo : public Exception {
 public:
  using Exception::Exception;
};

// Returns once the user has turned the printed stack over.
using TManualDuplexEvent = std::function<void(const std::string& message)>;
using TDecryptEvent = std::function<std::string(const std::string& encrypted)>;
// Called after each spooled document; 0 when no job id could be found.
using TJobCreatedEvent = std::function<void(std::uint32_t jobId)>;

class TJobFileInfo {
 public:
  TJobFileInfo();
  virtual ~TJobFileInfo();
  TJobFileInfo(const TJobFileInfo&) = delete;
  TJobFileInfo& operator=(const TJobFileInfo&) = delete;

  virtual bool SupportsPassword() const { return false; }
  // The decrypted password; decrypted at most once as long as the result is not empty.
  virtual std::string GetPassword();
  // A new renderer of this description's type for the extracted file.
  virtual std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) = 0;

  TManualDuplexEvent OnManualDuplex;
  TDecryptEvent OnDecrypt;
  TJobCreatedEvent OnJobCreated;
  // Asked to stop when the page that sent the job has gone: waits on a peer or on LibreOffice end then.
  std::stop_token stop;
  // The page that sent the job: a LibreOffice kept warm for its documents serves no other page.
  std::string origin;
  std::string folder;
  std::string file_name;
  // Where the file's bytes already lie in the received message, which the parser lends while the
  // job prints: such a file is read there and never copied into the folder. Empty otherwise.
  std::optional<TFileSpan> window;
  // What the request may still unpack; a file that unpacks in its turn (a file group) draws on it.
  std::shared_ptr<TUnpackBudget> unpackBudget;
  std::string doc_name;
  // 4 marks a file that only holds a URL to download.
  std::int32_t file_content_type = 0;
  std::int32_t copies = 0;
  std::string password;
  // Set only when the requested paper is a custom size.
  std::unique_ptr<TCustomPaperSize> customPaperSize;

 private:
  std::string cachedPassword_;
};

// The options that page-oriented renderers share.
class TJobFileInfoDuplexable : public TJobFileInfo {
 public:
  // Page ranges such as 1-3,5; empty means every page.
  std::string range;
  bool manual_duplex = false;
  std::string duplex_message;
  bool reverse = false;
};

}  // namespace kestrane
