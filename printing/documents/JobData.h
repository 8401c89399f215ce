#pragma once
// The bytes of one job file as the renderers and targets that send them as they are read them: the
// description's window on the received message when it has one, else the file in the job folder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/FileSpan.h"
#include "core/Stream.h"

namespace kestrane {

class TJobFileInfo;

class TJobData {
 public:
  // Opens the file at `path` (failing with the file stream's message) when there is no window.
  TJobData(const std::optional<TFileSpan>& window, const std::string& path);
  // The description's window, else its file in the job folder.
  explicit TJobData(const TJobFileInfo& description);
  TJobData(const TJobData&) = delete;
  TJobData& operator=(const TJobData&) = delete;

  std::int64_t Size() const { return span_.Size; }
  // Up to `count` bytes from `offset` of the data, never past its end; 0 at the end. Raises
  // EStreamError when the file cannot be read or holds less than the window says.
  std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count);
  // Reads the data from its start to its end into `buffer`, at most `size` bytes at a time, and hands
  // each piece's length to `use`; nothing when `size` is 0. Raises as ReadAt.
  void ForEachChunk(void* buffer, std::size_t size, const std::function<void(std::size_t count)>& use);

 private:
  std::unique_ptr<TFileStream> file_;
  TFileSpan span_;
};

}  // namespace kestrane
