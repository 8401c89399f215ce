#pragma once
// Jobs on the spooler: creating one (the id is known before any data is sent), sending its one
// document as a stream, cancelling, and purging a queue.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/ByteSink.h"
#include "platform/cups/CupsConnection.h"

namespace kestrane {

struct DeviceMode;

// The spooler's MIME type for a raw data type: empty and "RAW" mean bytes for the device as they are.
std::string RawDocumentFormat(const std::string& dataType);

// Create-Job; with a device mode the job carries its copies, media, tray, media type and sides.
// Raises ESpooler when the spooler refuses it.
int CreateJob(TCupsConnection& connection, const std::string& printer, const std::string& title,
              const DeviceMode* mode);
// One job holding the whole file as a document of the MIME type `format`, which the spooler's filters
// turn into print data, with the mode's copies and settings; returns the job id. `created` hears the
// id once the job exists, before the file is sent. A file that cannot be sent whole cancels its job.
int SubmitFile(TCupsConnection& connection, const std::string& printer, const std::string& title,
               const std::string& path, const std::string& format, const DeviceMode& mode,
               const std::function<void(int jobId)>& created = {});
// The same for a document that `produce` writes to its sink while it is sent, so that none of it waits
// in a file first. What `produce` throws cancels the job and reaches the caller unchanged.
int SubmitProduced(TCupsConnection& connection, const std::string& printer, const std::string& title,
                   const std::string& format, const DeviceMode& mode,
                   const std::function<void(const TByteSink& sink)>& produce,
                   const std::function<void(int jobId)>& created = {});
void CancelJob(TCupsConnection& connection, const std::string& printer, int jobId);
// Removes every job of the queue (Purge-Jobs); ESpooler carries the IPP status.
void PurgeJobs(TCupsConnection& connection, const std::string& printer);

// The one document of a job, streamed: Begin, Write as often as needed, Finish.
class TCupsDocumentStream {
 public:
  TCupsDocumentStream(TCupsConnection& connection, std::string printer, int jobId);
  ~TCupsDocumentStream();
  TCupsDocumentStream(const TCupsDocumentStream&) = delete;
  TCupsDocumentStream& operator=(const TCupsDocumentStream&) = delete;

  void Begin(const std::string& name, const std::string& format);
  void Write(const void* data, std::size_t count);
  void Finish();
  // Ends an unfinished upload without completing the document; the connection is replaced.
  void Drop();
  bool Open() const { return open_; }

 private:
  TCupsConnection& connection_;
  std::string printer_;
  int jobId_;
  bool open_ = false;
};

// A raw document: Create-Job at the start (no copies: the caller repeats the data itself), the
// bytes streamed as they come, closed at the end; an abort cancels the job.
class TCupsRawDocument {
 public:
  TCupsRawDocument(TCupsConnection& connection, std::string printer);
  ~TCupsRawDocument();
  TCupsRawDocument(const TCupsRawDocument&) = delete;
  TCupsRawDocument& operator=(const TCupsRawDocument&) = delete;

  int Start(const std::string& title, const std::string& dataType);
  void Write(const void* data, std::size_t count);
  // Completes the document and returns the job id.
  int Close();
  void Abort();
  int JobId() const { return jobId_; }

 private:
  TCupsConnection& connection_;
  std::string printer_;
  int jobId_ = 0;
  std::unique_ptr<TCupsDocumentStream> stream_;
};

}  // namespace kestrane
