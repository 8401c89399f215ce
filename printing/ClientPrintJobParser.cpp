/*
 * Parses one client print-job body and puts its files on disk on demand. The constructor reads the
 * optional copies or tags header, bounds the print data with the size prefix, parses the printer
 * JSON into a target, and only then makes a private job folder and decides whether the data is a
 * zip group or raw data. ExtractFile later writes one file at a time. Each byte written is counted
 * against a shared unpack budget, and each file's size times its copies is counted against a send
 * bound. A failure after the folder exists removes the folder before the exception leaves.
 */
#include "printing/ClientPrintJobParser.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/Convert.h"
#include "core/DataFolders.h"
#include "core/FileSpan.h"
#include "core/SafeJoin.h"
#include "core/StreamReadAt.h"
#include "core/TextUtils.h"
#include "core/UniqueName.h"
#include "core/VexFileStream.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/ZipStreamReader.h"

namespace kestrane {

namespace {
constexpr std::string_view kJobFolderPrefix = "pfg";
}  // namespace

// For example, "pfg" followed by 32 upper-case hex characters is accepted, so the name is 35
// characters long. Lower-case hex, or any other length, is refused.
bool IsJobFolderName(std::string_view name) {
  if (!name.starts_with(kJobFolderPrefix)) return false;
  const std::string_view unique = name.substr(kJobFolderPrefix.size());
  // GetUniqueName adds 16 random bytes in upper-case hex.
  return unique.size() == 32 &&
         unique.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}
namespace {

constexpr const char* kInvalidJson = "Invalid ClientPrintJob: JSON data is invalid: ";
constexpr std::int64_t kMaxTagsSize = 1 << 20;
constexpr std::int64_t kMaxPrinterJsonSize = 1 << 20;
constexpr std::int64_t kMaxMetadataSize = 16 << 20;
constexpr std::int64_t kMaxUrlFileSize = 1 << 20;
constexpr std::size_t kMaxCopiesDigits = 32;

// The buffer holds 8 bytes, which fits the longest prefix used, "PCTAGS=" with 7. A short read
// counts as no match.
bool StartsWith(TStream& stream, std::int64_t offset, std::string_view text) {
  std::array<char, 8> buffer{};
  return ReadAt(stream, offset, buffer.data(), text.size()) == text.size() &&
         std::string_view(buffer.data(), text.size()) == text;
}

// Reads bytes from `offset` on while `keep` accepts them; returns the offset of the first refused byte,
// or -1 when the stream (or `limit` bytes) ended first.
template <class Keep>
std::int64_t ScanWhile(TStream& stream, std::int64_t offset, std::int64_t limit, Keep keep) {
  std::array<std::uint8_t, 4096> buffer{};
  std::int64_t position = offset;
  while (position - offset < limit) {
    const std::size_t got = ReadAt(stream, position, buffer.data(), buffer.size());
    // A read of zero bytes means the stream ended before any byte was refused, so the scan counts
    // as unterminated.
    if (got == 0) return -1;
    for (std::size_t i = 0; i < got; ++i, ++position) {
      // This checks the limit inside the chunk, because the limit can fall part-way through a
      // 4096-byte read. With limit 3 and the accepted bytes "abcd", the call returns -1 at the
      // fourth byte.
      if (position - offset >= limit) return -1;
      if (!keep(buffer[i])) return position;
    }
  }
  return -1;
}

Json ParseObjectText(const std::string& text) {
  Json value;
  try {
    value = ParseJson(text);
  } catch (const Json::exception& error) {
    throw EClientPrintJob(error.what());
  }
  if (!value.is_object()) throw EClientPrintJob(std::string(kInvalidJson) + "not an object");
  return value;
}

// A fresh file we write ourselves; an existing link is never followed.
std::unique_ptr<TFileStream> CreateJobFile(const std::filesystem::path& path) {
  // O_TRUNC empties any file of that name first, so a second extraction starts from zero. Mode
  // 0600 limits access to the owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EClientPrintJob(fmt::format("Could not create {}: {}", path.string(), std::strerror(errno)));
  return std::make_unique<TFileStream>(fd);
}

std::string ReadFileText(const std::filesystem::path& path, std::int64_t maxSize) {
  TFileStream file(path, TFileStream::Mode::Read);
  // The size is checked before ReadAll, so an oversized file is refused without being loaded.
  if (file.Size() > maxSize) throw EClientPrintJob(fmt::format("{}{} is too large", kInvalidJson, path.filename().string()));
  const auto bytes = file.ReadAll();
  return std::string(bytes.begin(), bytes.end());
}

std::int64_t SendCost(std::int32_t copies, std::int64_t size) {
  // At most 2^31 copies of at most 2^63 bytes: saturate rather than overflow.
  if (copies <= 0 || size <= 0) return 0;
  // For example, a size of 2^62 with 4 copies exceeds INT64_MAX / 4, so the result is INT64_MAX.
  // Copies or a size of zero or less cost 0.
  return size > INT64_MAX / copies ? INT64_MAX : size * copies;
}

std::string TooMuchToSend(std::int64_t bound) {
  return fmt::format("Invalid ClientPrintJob: The job would send more than {} bytes (copies times file size)", bound);
}

}  // namespace

std::shared_ptr<TUnpackBudget> RequestBudget(const TClientPrintJobParserOptions& options) {
  // A budget already set is shared as it is; only a missing one is made new from this job's own
  // bounds.
  if (options.Budget) return options.Budget;
  return std::make_shared<TUnpackBudget>(
      TUnpackBudgetOptions{options.MaxJobUnpackedSize, options.MinFreeSpace, options.FreeSpace});
}

std::unique_ptr<TClientPrintPrinterParser> TClientPrintJobParser::ParsePrinter(const Json& printer,
                                                                               const TPrinterTargetFactory& make) {
  // Read as every other integer key is (1.0 is 1); missing, another kind or a fraction reads as -1.
  const std::int64_t type = JsonInt(printer, "type", -1);
  if (type < 0 || type > 6) throw EClientPrintJob("ClientPrintJob parsing error: Invalid printer type");
  // An empty factory is refused with the same text as a bad type.
  if (!make) throw EClientPrintJob("ClientPrintJob parsing error: Invalid printer type");
  return make(printer);
}

TClientPrintJobParser::TClientPrintJobParser(TStream& body, TClientPrintJobParserOptions options)
    : body_(&body), options_(std::move(options)), budget_(RequestBudget(options_)) {
  ReadHeader();

  std::array<std::uint8_t, 4> size{};
  const std::int64_t bodySize = body.Size();
  if (ReadAt(body, 0, size.data(), size.size()) != size.size())
    throw EClientPrintJob("Invalid ClientPrintJob: The data indexes are not consistent");
  dataEnd_ = std::uint32_t{size[0]} | std::uint32_t{size[1]} << 8 | std::uint32_t{size[2]} << 16 |
             std::uint32_t{size[3]} << 24;
  // Example: a 100-byte body with I = 90 puts the printer JSON at [94, 100). Values above
  // INT32_MAX are refused outright.
  if (dataEnd_ > INT32_MAX || std::int64_t{dataEnd_} + 4 > bodySize)
    throw EClientPrintJob("Invalid ClientPrintJob: The data indexes are not consistent");
  if (headerSize_ > std::int64_t{dataEnd_})
    throw EClientPrintJob("Invalid ClientPrintJob: The header is longer than the data");

  const std::int64_t jsonStart = 4 + std::int64_t{dataEnd_};
  if (bodySize - jsonStart > kMaxPrinterJsonSize) throw EClientPrintJob(std::string(kInvalidJson) + "too long");
  std::string text(static_cast<std::size_t>(bodySize - jsonStart), '\0');
  if (ReadAt(body, jsonStart, text.data(), text.size()) != text.size())
    throw EClientPrintJob(std::string(kInvalidJson) + "the body could not be read");
  try {
    printer_ = ParseJson(text);
  } catch (const Json::exception& error) {
    throw EClientPrintJob(kInvalidJson + std::string(error.what()));
  }
  if (!printer_.is_object()) throw EClientPrintJob(std::string(kInvalidJson) + "not an object");

  // The printer is parsed before the folder exists, so a printer failure leaves nothing on disk.
  printerInfo_ = ParsePrinter(printer_, options_.MakeTarget);

  // The data window is [4 + H, 4 + I): the header is skipped and the printer JSON is excluded.
  data_ = std::make_unique<TVexFileStream>(body, 4 + headerSize_, jsonStart);

  const std::filesystem::path temp = options_.TempFolder.empty() ? GetPrivateTempFolder() : options_.TempFolder;
  jobFolder_ = temp / GetUniqueName(kJobFolderPrefix);
  rawFileName_ = GetUniqueName("raw");
  // From here on, a failure must remove the folder; the try block below does that and rethrows.
  CreatePrivateFolder(jobFolder_);

  try {
    std::array<std::uint8_t, 4> magic{};
    // Data shorter than 4 bytes, or with any other start, is treated as raw.
    if (ReadAt(*data_, 0, magic.data(), magic.size()) == 4 && magic == std::array<std::uint8_t, 4>{'P', 'K', 3, 4}) {
      fileType_ = TFileType::ftZIP;
      LoadFileGroup();
    } else {
      fileType_ = TFileType::ftRaw;
      // Raw data gets a single entry named rawFileName_ that carries the header's copies;
      // ExtractFile relies on it being files_.front().
      auto raw = std::make_unique<TJobFileRAW>();
      raw->doc_name = docName_;
      raw->file_name = rawFileName_;
      raw->folder = jobFolder_.string() + "/";
      raw->copies = copies_;
      files_.push_back(std::move(raw));
    }
    // The copies bound applies to the header's copies for raw data, and to each listed file's
    // copies for a zip group.
    CheckCopies();
    // Whatever a file unpacks in its turn (a file group) is held to the same budget.
    for (const auto& file : files_) file->unpackBudget = budget_;
    // Raw data's size is known now: a job that would send too much fails before anything is printed.
    if (fileType_ == TFileType::ftRaw && SendCost(copies_, data_->Size()) > options_.MaxSendSize)
      throw EClientPrintJob(TooMuchToSend(options_.MaxSendSize));
  } catch (...) {
    // The archive reader is dropped and the folder deleted, and then the same exception continues.
    zip_.reset();
    RemoveJobFolder();
    throw;
  }
}

TClientPrintJobParser::~TClientPrintJobParser() = default;

// Only the upper bound is checked here; a count of zero or less is not refused.
void TClientPrintJobParser::CheckCopies() const {
  for (const auto& file : files_)
    if (file->copies > options_.MaxCopies)
      throw EClientPrintJob(fmt::format("Invalid ClientPrintJob: Copies must not be more than {} ({} asked for)",
                                        options_.MaxCopies, file->copies));
}

void TClientPrintJobParser::ReadHeader() {
  TStream& body = *body_;
  // Example: "PCC=3\n" puts the digit at offset 8 and the terminator at 9. So end is 9 and H = 9 -
  // 4 + 1 = 6, the length of "PCC=3\n", terminator included.
  if (StartsWith(body, 4, "PCC=")) {
    std::string digits;
    const std::int64_t end = ScanWhile(body, 8, INT64_MAX, [&](std::uint8_t byte) {
      if (byte < '0' || byte > '9') return false;
      // The scan has no length limit, but at most 32 digits are kept; any count over ten digits is
      // then refused.
      if (digits.size() < kMaxCopiesDigits) digits.push_back(static_cast<char>(byte));
      return true;
    });
    if (end < 0) throw EClientPrintJob("Invalid ClientPrintJob: The header is not terminated");
    const auto copies = digits.size() <= 10 ? TryTextToInt(digits) : std::nullopt;
    // An empty digit run, or one that does not convert, throws EConvertError instead of
    // EClientPrintJob.
    if (digits.empty() || !copies) throw EConvertError(fmt::format("\"{}\" is an invalid integer", digits));
    copies_ = *copies;
    headerSize_ = end - 4 + 1;
    return;
  }
  if (StartsWith(body, 4, "PCTAGS=")) {
    std::string tags;
    const std::int64_t end = ScanWhile(body, 11, kMaxTagsSize, [&](std::uint8_t byte) {
      if (byte == '|') return false;
      tags.push_back(static_cast<char>(byte));
      return true;
    });
    if (end < 0) throw EClientPrintJob("Invalid ClientPrintJob: The header is not terminated");
    // Example: "PCTAGS={}|" gives H = 7 + 2 + 1 = 10. With "PCTAGS=|" H is 8, and copies_ stays 1.
    headerSize_ = 7 + static_cast<std::int64_t>(tags.size()) + 1;
    if (!tags.empty()) {
      const Json object = ParseObjectText(tags);
      // A missing "copies" key keeps the default of 1.
      copies_ = JsonInt32(object, "copies", 1);
      docName_ = JsonString(object, "doc_name");
    }
  }
}

void TClientPrintJobParser::LoadFileGroup() {
  try {
    zip_ = std::make_unique<TZipStreamReader>(*data_);
  } catch (const EZipError& error) {
    throw EClientPrintJob(std::string("Invalid ClientPrintJob: The PrintFileGroup is corrupt: ") + error.what());
  }
  if (!zip_->Find("metadata.json")) throw EClientPrintJob("Invalid ClientPrintJob: Invalid ZIP file");
  const std::filesystem::path file = jobFolder_ / "metadata.json";
  // The list is extracted through the same budgeted path as any other entry, with a 16 MiB bound.
  ExtractEntry("metadata.json", file, kMaxMetadataSize);
  files_ = TJobFileInfoFactory().CreateFileInfoList(ReadFileText(file, kMaxMetadataSize));
}

std::string TClientPrintJobParser::ExtractFile(const std::string& fileName, std::int32_t fileContentType) {
  // After ReleaseData, data_ is null, so no file can be taken any more.
  if (!data_) throw EClientPrintJob("Invalid ClientPrintJob: The job data is no longer available");
  // The folder is made again if RemoveJobFolder deleted it between files.
  if (!std::filesystem::exists(jobFolder_)) CreatePrivateFolder(jobFolder_);
  const std::string result = jobFolder_.string() + "/";

  if (fileType_ == TFileType::ftRaw) {
    // ChargeSend finds the raw entry by rawFileName_, so the header's copies multiply the data
    // size.
    ChargeSend(rawFileName_, data_->Size());
    TJobFileInfo& raw = *files_.front();
    // The data is a window on the received message file: it is sent from there, so a large job is
    // neither copied nor read twice, and takes no room in the job folder.
    if (const auto span = FileSpanOf(*data_)) {
      raw.window = span;
      return result;
    }
    // Only a copy written to disk counts against the unpack budget; a file window costs no room.
    ChargeUnpacked(rawFileName_, data_->Size());
    auto target = CreateJobFile(jobFolder_ / rawFileName_);
    std::array<std::uint8_t, 64 * 1024> buffer{};
    // The window is read in order from its start, so the position is reset in case an earlier read
    // moved it.
    data_->SetPosition(0);
    for (;;) {
      const std::size_t got = data_->Read(buffer.data(), buffer.size());
      if (got == 0) break;
      target->Write(buffer.data(), got);
    }
    return result;
  }

  std::filesystem::path target;
  try {
    // Archive names come from the page; SafeJoin refuses a name that would land outside the job
    // folder.
    target = SafeJoin(jobFolder_, fileName);
  } catch (const EUnsafePath& error) {
    throw EClientPrintJob(std::string("Invalid ClientPrintJob: ") + error.what());
  }
  ExtractEntry(fileName, target, options_.MaxEntrySize);
  // Content type 4 marks a URL file: Download replaces the extracted JSON with the downloaded body
  // at the same path.
  if (fileContentType == 4) Download(target);
  // The send cost uses the size on disk, so a downloaded file is charged for what was downloaded.
  ChargeSend(fileName, static_cast<std::int64_t>(std::filesystem::file_size(target)));
  return result;
}

void TClientPrintJobParser::ExtractEntry(const std::string& name, const std::filesystem::path& target,
                                         std::int64_t maxSize) {
  const auto found = zip_->Find(name);
  if (!found) throw EClientPrintJob(fmt::format("Invalid ClientPrintJob: File {} not found in PrintFileGroup", name));
  const std::uint64_t index = *found;
  std::error_code ignored;
  // Only folders inside the job folder are made here, and none of them can be a link: nothing in
  // the job folder is made by anyone but us.
  std::filesystem::create_directories(target.parent_path(), ignored);
  try {
    // An entry that says it is too large is refused before a byte of it is written; what it really
    // inflates to is counted as it is written.
    const std::uint64_t stated = zip_->StatedSize(index);
    // An entry whose stated size exceeds maxSize is not pre-checked here; it is left to the
    // maxSize bound passed to Extract.
    if (stated <= static_cast<std::uint64_t>(maxSize)) {
      const std::string refusal = budget_->Refusal(name, static_cast<std::int64_t>(stated), jobFolder_);
      if (!refusal.empty()) FailAndRemove(refusal);
    }
    auto file = CreateJobFile(target);
    // Every byte that reaches the file passes through the budget stream, whatever size the entry
    // stated.
    TBudgetStream counted(*file, *budget_, name, jobFolder_);
    zip_->Extract(index, counted, maxSize);
  } catch (const EUnpackBound& error) {
    // A budget or size bound that is crossed removes the whole job folder, including files already
    // extracted.
    FailAndRemove(error.what());
  } catch (const EZipError& error) {
    throw EClientPrintJob(std::string("Invalid ClientPrintJob: The PrintFileGroup is corrupt: ") + error.what());
  }
}

void TClientPrintJobParser::Download(const std::filesystem::path& file) {
  const std::string text = ReadFileText(file, kMaxUrlFileSize);
  // An empty URL file, or one without a "url", is kept as extracted.
  if (text.empty()) return;
  const std::string url = JsonString(ParseObjectText(text), "url");
  if (url.empty()) return;
  const std::string lower = LowerAscii(url);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
    throw EClientPrintJob(fmt::format("Could not download {}: only http and https URLs are allowed", url));

  // The URL file's own bytes make room for what replaces them.
  budget_->Give(static_cast<std::int64_t>(text.size()));
  auto target = CreateJobFile(file);
  TBudgetStream counted(*target, *budget_, file.filename().string(), jobFolder_);
  THTTPClientOptions http = options_.Http;
  // The smaller of the client's own body bound and the download bound applies.
  http.MaxBodySize = std::min(http.MaxBodySize, options_.MaxDownloadSize);
  http.ConnectTimeout = options_.DownloadConnectTimeout;
  http.IdleTimeout = options_.DownloadIdleTimeout;
  http.TotalTimeout = options_.MaxDownloadTime;
  HTTPClient client(http);
  const std::int32_t status = client.Get(url, {}, &counted);
  // The client ends a transfer whose body cannot be written; the stream knows why.
  if (!counted.Refusal().empty()) FailAndRemove(counted.Refusal());
  // Status 0 means no HTTP response arrived; the client's last error then gives the reason.
  if (status == 0) throw EClientPrintJob(fmt::format("Could not download {}: {}", url, client.LastError()));
  if (status < 200 || status > 299) throw EClientPrintJob(fmt::format("Could not download {}: HTTP status {}", url, status));
}

void TClientPrintJobParser::ChargeUnpacked(const std::string& name, std::int64_t size) {
  // An empty refusal means the bytes fit, and only then are they charged.
  const std::string refusal = budget_->Refusal(name, size, jobFolder_);
  if (!refusal.empty()) FailAndRemove(refusal);
  budget_->Charge(size);
}

void TClientPrintJobParser::ChargeSend(const std::string& name, std::int64_t size) {
  std::int32_t copies = 0;
  for (const auto& file : files_)
    if (file->file_name == name) copies = std::max(copies, file->copies);
  const std::int64_t cost = SendCost(copies, size);
  // The cost is compared with the room left instead of adding it to toSend_, which avoids
  // overflow. Example: with a 4 GiB bound, 3 GiB already counted and a cost of 2 GiB, 2 GiB is
  // more than the 1 GiB left, so the job fails.
  if (cost > options_.MaxSendSize - toSend_) FailAndRemove(TooMuchToSend(options_.MaxSendSize));
  toSend_ += cost;
}

void TClientPrintJobParser::FailAndRemove(const std::string& text) {
  RemoveJobFolder();
  throw EClientPrintJob(text);
}

void TClientPrintJobParser::ReleaseData() {
  // The file windows and the archive reader both read the body, so they are dropped before data_
  // and the body pointer.
  for (const auto& file : files_) file->window.reset();
  zip_.reset();
  data_.reset();
  body_ = nullptr;
}

void TClientPrintJobParser::RemoveJobFolder() {
  if (jobFolder_.empty()) return;
  std::error_code ignored;
  // Errors are ignored, so a folder that is already gone leaves nothing to report.
  std::filesystem::remove_all(jobFolder_, ignored);
}

}  // namespace kestrane
