/*
 * Splits a job-group blob into one parser per job. The constructor reads the 8-byte header, checks
 * that the job region fits inside the blob, parses the trailing JSON list and keeps each entry's
 * start and end offsets without checking them yet. GetJob then checks one entry against the region
 * and builds a window stream over those bytes, with a TClientPrintJobParser reading the window.
 * Every job gets the same unpack budget, set once in the constructor, and every window reads the
 * borrowed blob.
 */
#include "printing/ClientPrintJobGroupParser.h"

#include <array>
#include <string>

#include "core/StreamReadAt.h"
#include "core/VexFileStream.h"

namespace kestrane {
namespace {

constexpr std::int64_t kHeaderSize = 8;
// The list of a group is a few dozen bytes per job; anything near this is no list.
constexpr std::int64_t kMaxJobGroupMetadataSize = 16 << 20;
constexpr const char* kInvalidGroupJson = "Invalid ClientPrintJobGroup: JSON data is not valid: ";

// Assembles four bytes lowest first: the bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// A present key that is not an integer counts as 0, as does one beyond 64 bits.
std::int64_t IndexValue(const Json& object, const char* key) { return JsonInt(object, key, 0); }

}  // namespace

// parser_ is built over *window_ in the initializer list; this works because window_ is declared
// first and so is initialized first.
TClientPrintJobOfGroup::TClientPrintJobOfGroup(std::unique_ptr<TVexFileStream> window,
                                               const TClientPrintJobParserOptions& options)
    : window_(std::move(window)), parser_(std::make_unique<TClientPrintJobParser>(*window_, options)) {}

TClientPrintJobOfGroup::~TClientPrintJobOfGroup() = default;

TClientPrintJobGroupParser::TClientPrintJobGroupParser(TStream& blob, TClientPrintJobParserOptions options)
    : blob_(&blob), options_(std::move(options)) {
  // Every job of the group keeps its folder until the group ends: they all draw on one budget.
  options_.Budget = RequestBudget(options_);
  std::array<std::uint8_t, kHeaderSize> header{};
  const std::int64_t blobSize = blob.Size();
  // A blob shorter than the 8-byte header fails here, before any size is read from it.
  if (ReadAt(blob, 0, header.data(), header.size()) != header.size())
    throw EClientPrintJob("Invalid ClientPrintJobGroup: The data indexes are not consistent");
  const std::uint32_t count = LittleEndian32(header.data());
  regionSize_ = LittleEndian32(header.data() + 4);
  // regionSize_ holds a 32-bit value in 64 bits, so the sum cannot overflow. With a 100-byte blob
  // and M = 60, the region is [8, 68) and the list is the last 32 bytes.
  if (kHeaderSize + regionSize_ > blobSize)
    throw EClientPrintJob("Invalid ClientPrintJobGroup: The data indexes are not consistent");

  const std::int64_t metadataStart = kHeaderSize + regionSize_;
  // The list is everything after the region, and its length is bounded before a string of that
  // size is allocated.
  if (blobSize - metadataStart > kMaxJobGroupMetadataSize) throw EClientPrintJob(std::string(kInvalidGroupJson) + "too long");
  std::string text(static_cast<std::size_t>(blobSize - metadataStart), '\0');
  if (ReadAt(blob, metadataStart, text.data(), text.size()) != text.size())
    throw EClientPrintJob(std::string(kInvalidGroupJson) + "the blob could not be read");
  try {
    metadata_ = ParseJson(text);
  } catch (const Json::exception& error) {
    throw EClientPrintJob(kInvalidGroupJson + std::string(error.what()));
  }

  if (!metadata_.is_array())
    throw EClientPrintJob("Invalid ClientPrintJobGroup: JSON metadata is not an array of objects");
  // The job count N in the header must equal the number of list entries exactly.
  if (metadata_.size() != count)
    throw EClientPrintJob("Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value");
  jobs_.reserve(metadata_.size());
  for (const Json& element : metadata_) {
    if (!element.is_object())
      throw EClientPrintJob("Invalid ClientPrintJobGroup: JSON metadata is not an array of objects");
    if (!element.contains("startIndex") || !element.contains("endIndex"))
      throw EClientPrintJob("Invalid ClientPrintJobGroup: JSON metadata is not complete");
    jobs_.push_back({IndexValue(element, "startIndex"), IndexValue(element, "endIndex")});
  }
}

TClientPrintJobGroupParser::~TClientPrintJobGroupParser() = default;

std::unique_ptr<TClientPrintJobOfGroup> TClientPrintJobGroupParser::GetJob(std::int64_t index) {
  // Count() is the number of list entries, so the valid indexes run from 0 to N - 1.
  if (index < 0 || index >= Count()) throw EClientPrintJob("ClientPrintJobGroup parsing error: Index overflow");
  const TClientPrintJobInfo& job = jobs_[static_cast<std::size_t>(index)];
  // A window outside the region would hand the job parser the metadata or another stream's bytes.
  if (job.StartIndex < 0 || job.EndIndex < job.StartIndex || job.EndIndex >= regionSize_)
    throw EClientPrintJob("ClientPrintJobGroup parsing error: Invalid job indexes");
  // Offsets are relative to the region, hence kHeaderSize, and endIndex is inclusive, hence the +
  // 1. For example, startIndex 0 and endIndex 9 give the blob bytes [8, 18), which is ten bytes.
  auto window = std::make_unique<TVexFileStream>(*blob_, kHeaderSize + job.StartIndex, kHeaderSize + job.EndIndex + 1);
  // options_ carries the Budget set in the constructor, and RequestBudget returns a set budget as
  // it is, so the unpacking of every job draws on one total.
  return std::make_unique<TClientPrintJobOfGroup>(std::move(window), options_);
}

}  // namespace kestrane
