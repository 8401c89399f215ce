/*
 * Forwards reads and seeks to the inner stream, translating positions by start_ and clipping reads
 * at end_. Every position question goes to the inner stream.
 */
#include "core/VexFileStream.h"

#include <algorithm>

#include "core/Exceptions.h"

namespace kestrane {

TVexFileStream::TVexFileStream(TStream& inner, std::int64_t start, std::int64_t end)
    : start_(start), end_(end), inner_(inner) {
  if (start_ < 0 || end_ < start_) throw EStreamError("Invalid stream window");
}

TVexFileStream::TVexFileStream(std::shared_ptr<TStream> inner, std::int64_t start, std::int64_t end)
    : start_(start), end_(end), keepAlive_(std::move(inner)), inner_(*keepAlive_) {
  if (start_ < 0 || end_ < start_) throw EStreamError("Invalid stream window");
}

std::size_t TVexFileStream::Read(void* buffer, std::size_t count) {
  if (!Whole()) {
    const std::int64_t position = inner_.Position();
    // Outside the window nothing is read. With start 100, end 200, position 150 and count 80, the
    // read takes 50 bytes.
    if (position < start_ || position >= end_) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), end_ - position));
  }
  return inner_.Read(buffer, count);
}

std::int64_t TVexFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t target = 0;
  bool overflow = false;
  switch (origin) {
    case SeekOrigin::Beginning: overflow = __builtin_add_overflow(start_, offset, &target); break;
    case SeekOrigin::Current: overflow = __builtin_add_overflow(inner_.Position(), offset, &target); break;
    case SeekOrigin::End:
      // end_ can be 0 only when start_ is 0 as well, so this case is the whole stream and uses its
      // size.
      overflow = __builtin_add_overflow(end_ != 0 ? end_ : inner_.Size(), offset, &target);
      break;
  }
  // A position before the window's start would let a later read return bytes outside the window.
  if (overflow || target < start_) throw EStreamError("Invalid stream position: before the start of the window");
  // The position returned is relative to the window: inner position 130 in a window starting at
  // 100 gives 30. Seeking past end_ is allowed, and Read then returns 0.
  return inner_.Seek(target, SeekOrigin::Beginning) - start_;
}

std::int64_t TVexFileStream::Size() { return Whole() ? inner_.Size() : end_ - start_; }

}  // namespace kestrane
