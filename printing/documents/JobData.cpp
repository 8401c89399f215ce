/*
 * Reads one job file's bytes by absolute offset within a span. The span is either the window on
 * the received message or the whole of a file opened here and kept open for the object's life.
 * ForEachChunk walks the span from its start by repeated ReadAt calls.
 */
#include "printing/documents/JobData.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/Exceptions.h"
#include "printing/documents/JobFileInfo.h"
#include "printing/documents/JobFilePath.h"

namespace kestrane {

TJobData::TJobData(const std::optional<TFileSpan>& window, const std::string& path) {
  if (window) {
    span_ = *window;
    return;
  }
  file_ = std::make_unique<TFileStream>(path, TFileStream::Mode::Read);
  // The span of an opened file starts at 0 and covers the size the file had when it was opened.
  span_ = TFileSpan{file_->Handle(), 0, file_->Size()};
}

TJobData::TJobData(const TJobFileInfo& description)
    : TJobData(description.window, description.window ? std::string() : JobFilePath(description)) {}

std::size_t TJobData::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
  if (offset < 0 || offset >= span_.Size || count == 0) return 0;
  // Reads are clamped to the span: 100 bytes asked for at offset 950 of a 1000-byte span read at
  // most 50.
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), span_.Size - offset));
  for (;;) {
    // pread reads at an absolute position and leaves the handle's file position where it was.
    const ssize_t got = ::pread(span_.Handle, buffer, wanted, span_.Offset + offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EStreamError(std::string("Stream read error: ") + std::strerror(errno));
    // The window promised these bytes: a shorter file is no document to send.
    if (got == 0) throw EStreamError("Stream read error: the file ended early");
    // This may be fewer bytes than wanted, so callers read again from the new offset.
    return static_cast<std::size_t>(got);
  }
}

void TJobData::ForEachChunk(void* buffer, std::size_t size, const std::function<void(std::size_t count)>& use) {
  for (std::int64_t position = 0;;) {
    const std::size_t got = ReadAt(position, buffer, size);
    // ReadAt gives 0 at the end of the span or when `size` is 0, and either ends the walk.
    if (got == 0) return;
    position += static_cast<std::int64_t>(got);
    use(got);
  }
}

}  // namespace kestrane
