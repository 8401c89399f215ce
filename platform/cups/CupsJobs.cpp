#include "platform/cups/CupsJobs.h"

#include <cups/cups.h>
#include <fmt/format.h>
#include <strings.h>

#include <memory>
#include <vector>

#include "core/Stream.h"

#include "platform/cups/DeviceMode.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {

namespace {

// Hundredths of a millimetre as a decimal millimetre text without trailing zeros.
std::string Millimetres(int hundredths) {
  std::string text = fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

void AddModeAttributes(ipp_t* request, const DeviceMode& mode) {
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", mode.Copies > 0 ? mode.Copies : 1);
  if (mode.Collate)
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
                 "separate-documents-collated-copies");
  if (mode.CustomSize && mode.Width > 0 && mode.Length > 0) {
    // IPP queues read the size from media-col, in hundredths of a millimetre.
    IppPtr size(ippNew());
    ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", mode.Width);
    ippAddInteger(size.get(), IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", mode.Length);
    IppPtr collection(ippNew());
    ippAddCollection(collection.get(), IPP_TAG_ZERO, "media-size", size.get());
    ippAddCollection(request, IPP_TAG_JOB, "media-col", collection.get());
    // Driver queues take the size option as it is; the spooler would make points of it, rounded.
    // The unit is always stated, so no queue can read millimetres as points.
    const std::string pageSize = "Custom." + Millimetres(mode.Width) + "x" + Millimetres(mode.Length) + "mm";
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "PageSize", nullptr, pageSize.c_str());
  } else if (!mode.PaperKeyword.empty()) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, mode.PaperKeyword.c_str());
  }
  if (!mode.BinKeyword.empty())
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-source", nullptr, mode.BinKeyword.c_str());
  if (!mode.MediaTypeKeyword.empty())
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-type", nullptr, mode.MediaTypeKeyword.c_str());
  if (!mode.Sides.empty()) ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, mode.Sides.c_str());
}

}  // namespace

std::string RawDocumentFormat(const std::string& dataType) {
  if (dataType.empty() || strcasecmp(dataType.c_str(), "RAW") == 0) return CUPS_FORMAT_RAW;
  // A MIME type is taken as given; any other Windows data type name has no meaning here.
  return dataType.find('/') != std::string::npos ? dataType : CUPS_FORMAT_RAW;
}

int CreateJob(TCupsConnection& connection, const std::string& printer, const std::string& title,
              const DeviceMode* mode) {
  IppPtr request = NewPrinterRequest(IPP_OP_CREATE_JOB, printer);
  if (!title.empty()) ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  if (mode) AddModeAttributes(request.get(), *mode);
  IppPtr response = DoRequest(connection, std::move(request), "Unable to create a job on \"" + printer + "\"");
  const int id = IppInt(response.get(), "job-id");
  if (id <= 0)
    throw ESpooler("The print spooler returned no job id for \"" + printer + "\"", IPP_STATUS_ERROR_INTERNAL);
  return id;
}

void CancelJob(TCupsConnection& connection, const std::string& printer, int jobId) {
  if (cupsCancelJob2(connection.Http(), printer.c_str(), jobId, 0) > IPP_STATUS_OK_CONFLICTING)
    RaiseLastSpoolerError(fmt::format("Unable to cancel job {}", jobId));
}

void PurgeJobs(TCupsConnection& connection, const std::string& printer) {
  if (cupsCancelJob2(connection.Http(), printer.c_str(), CUPS_JOBID_ALL, 0) > IPP_STATUS_OK_CONFLICTING)
    RaiseLastSpoolerError("Unable to purge the jobs of \"" + printer + "\"");
}

int SubmitFile(TCupsConnection& connection, const std::string& printer, const std::string& title,
               const std::string& path, const std::string& format, const DeviceMode& mode,
               const std::function<void(int jobId)>& created) {
  // Opened first: a file that cannot be read leaves no job behind.
  TFileStream file(path, TFileStream::Mode::Read);
  return SubmitProduced(connection, printer, title, format, mode, [&](const TByteSink& sink) {
    // A chunk at a time: the file may be large.
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    for (;;) {
      const std::size_t got = file.Read(chunk.data(), chunk.size());
      if (got == 0) break;
      sink(chunk.data(), got);
    }
  }, created);
}

int SubmitProduced(TCupsConnection& connection, const std::string& printer, const std::string& title,
                   const std::string& format, const DeviceMode& mode,
                   const std::function<void(const TByteSink& sink)>& produce,
                   const std::function<void(int jobId)>& created) {
  const int jobId = CreateJob(connection, printer, title, &mode);
  try {
    if (created) created(jobId);
    TCupsDocumentStream stream(connection, printer, jobId);
    stream.Begin(title, format);
    produce([&stream](const void* data, std::size_t size) { stream.Write(data, size); });
    stream.Finish();
  } catch (...) {
    // Whatever part of the document got through must not print as if it were the whole of it.
    try {
      CancelJob(connection, printer, jobId);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one to report
    }
    throw;
  }
  return jobId;
}

TCupsDocumentStream::TCupsDocumentStream(TCupsConnection& connection, std::string printer, int jobId)
    : connection_(connection), printer_(std::move(printer)), jobId_(jobId) {}

TCupsDocumentStream::~TCupsDocumentStream() {
  if (!open_) return;
  try {
    Drop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report; the job is cancelled by its owner
  }
}

void TCupsDocumentStream::Begin(const std::string& name, const std::string& format) {
  if (cupsStartDocument(connection_.Http(), printer_.c_str(), jobId_, name.c_str(), format.c_str(), 1) !=
      HTTP_STATUS_CONTINUE)
    RaiseLastSpoolerError(fmt::format("Unable to send the document of job {}", jobId_));
  open_ = true;
}

void TCupsDocumentStream::Write(const void* data, std::size_t count) {
  if (count == 0) return;
  if (cupsWriteRequestData(connection_.Http(), static_cast<const char*>(data), count) != HTTP_STATUS_CONTINUE)
    RaiseLastSpoolerError(fmt::format("Unable to write the data of job {}", jobId_));
}

void TCupsDocumentStream::Finish() {
  open_ = false;
  if (cupsFinishDocument(connection_.Http(), printer_.c_str()) > IPP_STATUS_OK_CONFLICTING)
    RaiseLastSpoolerError(fmt::format("Unable to complete job {}", jobId_));
}

void TCupsDocumentStream::Drop() {
  open_ = false;
  // Half a chunked upload cannot be taken back on the same connection; a new one starts clean.
  connection_.Reconnect();
}

TCupsRawDocument::TCupsRawDocument(TCupsConnection& connection, std::string printer)
    : connection_(connection), printer_(std::move(printer)) {}

TCupsRawDocument::~TCupsRawDocument() {
  if (!stream_) return;
  try {
    Abort();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report
  }
}

int TCupsRawDocument::Start(const std::string& title, const std::string& dataType) {
  jobId_ = CreateJob(connection_, printer_, title, nullptr);
  auto stream = std::make_unique<TCupsDocumentStream>(connection_, printer_, jobId_);
  try {
    stream->Begin(title, RawDocumentFormat(dataType));
  } catch (...) {
    CancelJob(connection_, printer_, jobId_);
    throw;
  }
  stream_ = std::move(stream);
  return jobId_;
}

void TCupsRawDocument::Write(const void* data, std::size_t count) {
  if (!stream_) throw ESpooler("No raw document is open", IPP_STATUS_ERROR_INTERNAL);
  stream_->Write(data, count);
}

int TCupsRawDocument::Close() {
  if (!stream_) throw ESpooler("No raw document is open", IPP_STATUS_ERROR_INTERNAL);
  std::unique_ptr<TCupsDocumentStream> stream = std::move(stream_);
  stream->Finish();
  return jobId_;
}

void TCupsRawDocument::Abort() {
  std::unique_ptr<TCupsDocumentStream> stream = std::move(stream_);
  if (stream && stream->Open()) stream->Drop();
  if (jobId_ > 0) CancelJob(connection_, printer_, jobId_);
}

}  // namespace kestrane
