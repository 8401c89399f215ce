#pragma once
// Where a stream's bytes lie in an open file, and a copy of such bytes that stays in the kernel.

#include <cstdint>
#include <optional>

#include "core/Stream.h"

namespace kestrane {

struct TFileSpan {
  int Handle = -1;
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
};

// A file stream, or a window (of windows) on one: its file and byte range. Nothing for any other stream.
std::optional<TFileSpan> FileSpanOf(TStream& stream);

// Appends the span's bytes to `target` at the target's file offset. copy_file_range moves them without
// passing through this process (a clone where the file system shares blocks); file systems that cannot
// do that get a plain read and write. Raises EStreamError when the source ends early or a write fails.
void CopyFileSpan(const TFileSpan& span, int target);

}  // namespace kestrane
