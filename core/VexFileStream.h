#pragma once
// A read-only window [start, end) on another stream, in the inner stream's positions, without copying.
// start = end = 0 makes the window the whole inner stream. The window keeps no position of its own:
// two windows over one inner stream share its read position.

#include <cstdint>
#include <memory>

#include "core/Stream.h"

namespace kestrane {

class TVexFileStream final : public TStream {
 public:
  // Throws EStreamError when start is negative or end lies before start. The inner stream is not owned.
  TVexFileStream(TStream& inner, std::int64_t start, std::int64_t end);
  // The same, keeping the inner stream alive for as long as the window lives.
  TVexFileStream(std::shared_ptr<TStream> inner, std::int64_t start, std::int64_t end);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;

  std::int64_t Start() const { return start_; }
  std::int64_t End() const { return end_; }
  TStream& Inner() const { return inner_; }

 private:
  bool Whole() const { return start_ == 0 && end_ == 0; }

  std::int64_t start_;
  std::int64_t end_;
  std::shared_ptr<TStream> keepAlive_;
  TStream& inner_;
};

}  // namespace kestrane
