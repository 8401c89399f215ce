#pragma once
// Steps the printer targets share: the default paper and bin of a printer that installed-printer
// targets fall back on, handing the file to its renderer, and the file the byte-sending targets copy
// to their device, read a bounded chunk at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "printing/documents/JobData.h"

namespace kestrane {

// Ports take the file 1 KiB at a time.
inline constexpr std::size_t kPortChunkSize = 1024;

class TJobFileInfo;
class TPrinter;

// The printer's default paper, else its first paper (A4 when it lists none). Failures leave the
// current paper: a paper is never a reason to refuse a job.
void SelectDefaultPaper(TPrinter& printer);
// The printer's default bin, else its first bin; failures leave the current bin.
void SelectDefaultBin(TPrinter& printer);
// Lets the description's renderer print the file on the printer.
void RenderFile(TJobFileInfo& description, TPrinter& printer);

// The data of a description (its window on the received message, else its extracted file), opened for
// reading (failing with the file stream's message).
class TTargetFile {
 public:
  TTargetFile(const TJobFileInfo& description, std::size_t chunkSize);

  std::int64_t Size() const { return data_.Size(); }
  // Hands the whole file to `send` `copies` times, each copy from the start of the file, in chunks of
  // at most the chunk size, so that only one chunk is ever held.
  void SendCopies(std::int32_t copies, const std::function<void(std::string_view chunk)>& send);

 private:
  TJobData data_;
  std::size_t chunkSize_;
};

}  // namespace kestrane
