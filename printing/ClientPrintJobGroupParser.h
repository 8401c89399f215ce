#pragma once
// Reads the blob of a job group a page sends: several print-job bodies back to back and a JSON list
// saying where each one lies. The layout and the list are checked at once; a job's own body only
// when it is taken out.
//
// Blob layout (little-endian sizes):
//   [0, 4)          N: number of jobs
//   [4, 8)          M: length of the job-bodies region
//   [8, 8 + M)      the job bodies
//   [8 + M, end)    JSON array of N objects {"startIndex", "endIndex"}, offsets into the region,
//                   endIndex inclusive

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Json.h"
#include "core/Stream.h"
#include "printing/ClientJobParser.h"
#include "printing/ClientPrintJobParser.h"

namespace kestrane {

class TVexFileStream;

// Where one job's body lies, as the metadata says (not yet checked against the region).
struct TClientPrintJobInfo {
  std::int64_t StartIndex = 0;
  std::int64_t EndIndex = 0;
};

// One job taken out of a group: the window on the blob and the job's parser, which reads it.
class TClientPrintJobOfGroup {
 public:
  TClientPrintJobOfGroup(std::unique_ptr<TVexFileStream> window, const TClientPrintJobParserOptions& options);
  ~TClientPrintJobOfGroup();
  TClientPrintJobOfGroup(const TClientPrintJobOfGroup&) = delete;
  TClientPrintJobOfGroup& operator=(const TClientPrintJobOfGroup&) = delete;

  TClientPrintJobParser& Parser() const { return *parser_; }

 private:
  std::unique_ptr<TVexFileStream> window_;
  std::unique_ptr<TClientPrintJobParser> parser_;  // after the window: it goes first
};

class TClientPrintJobGroupParser final : public TClientJobParser {
 public:
  // Checks the layout and the metadata; every failure is an exception with the text the page
  // receives. The blob is borrowed and must outlive the parser and every job taken from it.
  TClientPrintJobGroupParser(TStream& blob, TClientPrintJobParserOptions options);
  ~TClientPrintJobGroupParser() override;

  std::int32_t Count() const { return static_cast<std::int32_t>(jobs_.size()); }
  const std::vector<TClientPrintJobInfo>& Jobs() const { return jobs_; }
  std::int64_t RegionSize() const { return regionSize_; }

  // A new parser over job `index` (from 0); the job's window never reaches outside the region.
  std::unique_ptr<TClientPrintJobOfGroup> GetJob(std::int64_t index);

 private:
  TStream* blob_;
  TClientPrintJobParserOptions options_;
  Json metadata_;
  std::int64_t regionSize_ = 0;  // M
  std::vector<TClientPrintJobInfo> jobs_;
};

}  // namespace kestrane
