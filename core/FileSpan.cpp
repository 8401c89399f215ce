/*
 * Finds where a stream's bytes lie in an open file and copies such a range to another descriptor.
 * FileSpanOf descends through nested TVexFileStream windows to a TFileStream, shifting and
 * clamping the range at each level; CopyFileSpan prefers copy_file_range and otherwise falls back
 * to a pread and write loop.
 */
#include "core/FileSpan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/VexFileStream.h"

namespace kestrane {
namespace {

[[noreturn]] void Fail(const char* what) { throw EStreamError(std::string(what) + ": " + std::strerror(errno)); }

void CopyThroughBuffer(int source, std::int64_t offset, std::int64_t count, int target) {
  // At most 1 MiB is buffered; pread leaves the source's file position unmoved.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{1} << 20)));
  while (count > 0) {
    const ssize_t got = ::pread(source, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(count, buffer.size())), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Stream read error");
    if (got == 0) throw EStreamError("Stream read error: the file ended early");
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail("Stream write error");
      done += put;
    }
    offset += got;
    count -= got;
  }
}

}  // namespace

std::optional<TFileSpan> FileSpanOf(TStream& stream) {
  if (auto* file = dynamic_cast<TFileStream*>(&stream)) return TFileSpan{file->Handle(), 0, file->Size()};
  auto* window = dynamic_cast<TVexFileStream*>(&stream);
  if (window == nullptr) return std::nullopt;
  std::optional<TFileSpan> inner = FileSpanOf(window->Inner());
  if (!inner) return std::nullopt;
  // A window whose start and end are both zero covers its whole inner stream.
  if (window->Start() == 0 && window->End() == 0) return inner;
  // A window reaching past its inner stream reads only what is there.
  const std::int64_t start = std::min(window->Start(), inner->Size);
  const std::int64_t end = std::min(window->End(), inner->Size);
  // Example: inner size 100, window 40 to 150 gives start 40, end 100, size 60.
  return TFileSpan{inner->Handle, inner->Offset + start, end - start};
}

void CopyFileSpan(const TFileSpan& span, int target) {
  loff_t offset = span.Offset;
  std::int64_t left = span.Size;
  while (left > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t{1} << 30));
    // The kernel advances offset rather than the source's position; with no target offset it
    // writes at the target's own position, at most 1 GiB per call.
    const ssize_t moved = ::copy_file_range(span.Handle, &offset, target, nullptr, step, 0);
    if (moved > 0) {
      left -= moved;
      continue;
    }
    if (moved == 0) throw EStreamError("Stream read error: the file ended early");
    if (errno == EINTR) continue;
    // Different file systems (before Linux 5.19), or one that has no such copy.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      // offset and left already count what was moved, so the fallback copies only the rest.
      CopyThroughBuffer(span.Handle, offset, left, target);
      return;
    }
    Fail("Stream write error");
  }
}

}  // namespace kestrane
