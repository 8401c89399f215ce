#pragma once
// Reads the body of a print job a page sends: an optional copies or tags header, the print data (raw
// printer data or a zip archive of files with their list in "metadata.json") and the printer JSON.
// The job's files are put, one at a time and just before each prints, into a job folder of its own
// in the private temp folder; files that the archive names only by URL are downloaded then.
//
// Body layout (little-endian sizes):
//   [0, 4)        I: bytes from offset 4 to the printer JSON (header and data together)
//   [4, 4 + H)    optional header: "PCC=" digits and one terminator, or "PCTAGS=" JSON "|"
//   [4 + H, 4+I)  print data: a zip archive when it starts with "PK\3\4", else raw data
//   [4 + I, end)  the printer JSON object

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/HTTPClient.h"
#include "core/Json.h"
#include "core/Stream.h"
#include "printing/ClientJobParser.h"
#include "printing/targets/ClientPrintPrinterParser.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/UnpackBudget.h"

namespace kestrane {

class TZipStreamReader;

// A body that cannot be printed as sent.
class EClientPrintJob : public Exception {
 public:
  using Exception::Exception;
};

enum class TFileType { ftRaw, ftZIP };

// Makes the printer target of the printer JSON (whose "type" has been checked to be 0 to 6).
using TPrinterTargetFactory = std::function<std::unique_ptr<TClientPrintPrinterParser>(const Json& printer)>;

struct TClientPrintJobParserOptions {
  TPrinterTargetFactory MakeTarget;
  // Where job folders are made; empty means the private temp folder.
  std::filesystem::path TempFolder;
  THTTPClientOptions Http;
  // A page must not fill the disk or hold the program up with one job.
  std::int64_t MaxDownloadSize = std::int64_t{1} << 30;
  std::chrono::seconds MaxDownloadTime{300};
  // A URL file's server must connect within this, and once connected send a byte at least this often.
  std::chrono::milliseconds DownloadConnectTimeout{5000};
  std::chrono::milliseconds DownloadIdleTimeout{10000};
  std::int64_t MaxEntrySize = std::int64_t{4} << 30;
  // All files one job puts into its folder together: a small archive can inflate to far more.
  std::int64_t MaxJobUnpackedSize = std::int64_t{4} << 30;
  // Nothing is unpacked that would leave the temp folder's file system with less than this free.
  std::int64_t MinFreeSpace = kMinFreeSpace;
  // The bytes free for us on the file system of a folder; statvfs when not set.
  TFreeSpaceProbe FreeSpace;
  // The budget of the whole request the job belongs to; when not set, the job has its own one made
  // from the three bounds above.
  std::shared_ptr<TUnpackBudget> Budget;
  // The spooler's own bound on copies (CUPS's MaxCopies default), applied to every target and file type.
  std::int32_t MaxCopies = 9999;
  // What one job may send altogether: each file's size times its copies.
  std::int64_t MaxSendSize = std::int64_t{4} << 30;
};

// The options' budget, or a new one made from their bounds.
std::shared_ptr<TUnpackBudget> RequestBudget(const TClientPrintJobParserOptions& options);

// Whether a folder name is one of the job folders the parser makes ("pfg" + a unique name), which an
// immediate exit can leave behind.
bool IsJobFolderName(std::string_view name);

class TClientPrintJobParser final : public TClientJobParser {
 public:
  // Parses the body; every failure is an exception with the text the page receives, and leaves no
  // job folder behind. The body is borrowed until ReleaseData or destruction.
  TClientPrintJobParser(TStream& body, TClientPrintJobParserOptions options);
  ~TClientPrintJobParser() override;

  // Puts one file of the job into the job folder and returns the folder with a trailing "/". Raw data
  // that lies in a file already (the received message) stays there: its description gets the window.
  std::string ExtractFile(const std::string& fileName, std::int32_t fileContentType);
  // Lets go of the archive and the data windows: the body is not read any more.
  void ReleaseData();
  // Deletes the job folder and everything in it; nothing happens when it is already gone.
  void RemoveJobFolder();

  const TJobFileInfoList& Files() const { return files_; }
  TFileType FileType() const { return fileType_; }
  TClientPrintPrinterParser& PrinterInfo() const { return *printerInfo_; }
  const std::filesystem::path& JobFolder() const { return jobFolder_; }

  // Turns a printer JSON object into its target: "type" must be an integer from 0 to 6.
  static std::unique_ptr<TClientPrintPrinterParser> ParsePrinter(const Json& printer, const TPrinterTargetFactory& make);

 private:
  void ReadHeader();
  void CheckCopies() const;
  void LoadFileGroup();
  void ExtractEntry(const std::string& name, const std::filesystem::path& target, std::int64_t maxSize);
  void Download(const std::filesystem::path& file);
  // Counts `size` bytes of `name` about to go into the job folder; fails (and removes the folder) when
  // they would take the job or the disk past its bound.
  void ChargeUnpacked(const std::string& name, std::int64_t size);
  // Counts what sending the file `copies` times costs; fails (and removes the folder) past the bound.
  void ChargeSend(const std::string& name, std::int64_t size);
  [[noreturn]] void FailAndRemove(const std::string& text);

  TStream* body_;
  TClientPrintJobParserOptions options_;
  std::unique_ptr<TStream> data_;
  Json printer_;
  std::uint32_t dataEnd_ = 0;  // I
  std::int64_t headerSize_ = 0;  // H
  TJobFileInfoList files_;
  TFileType fileType_ = TFileType::ftRaw;
  std::unique_ptr<TClientPrintPrinterParser> printerInfo_;
  std::unique_ptr<TZipStreamReader> zip_;
  std::filesystem::path jobFolder_;
  std::string rawFileName_;
  std::string docName_;
  std::int32_t copies_ = 1;
  std::shared_ptr<TUnpackBudget> budget_;
  std::int64_t toSend_ = 0;
};

}  // namespace kestrane
