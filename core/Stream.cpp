/*
 * Implements the stream family. The shared helpers ReadExact and ReadAll loop over the virtual
 * Read. TFileStream keeps its own position and passes it to pread and pwrite, so the descriptor's
 * file offset is never moved. TMemoryStream reads from and grows a byte vector. Both Seek
 * implementations go through CheckedTarget, which rejects overflowing and negative targets but
 * allows positions past the end.
 */
#include "core/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  // The message takes the form "what: system reason", read from errno at the moment of throwing.
  throw EStreamError(what + ": " + std::strerror(errno));
}

std::int64_t CheckedTarget(std::int64_t base, std::int64_t offset) {
  std::int64_t target = 0;
  // Seek(-1, Beginning) throws, as does a Current seek that would pass the largest int64 value.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) throw EStreamError("Invalid stream position");
  return target;
}

}  // namespace

// Default for streams that do not override Write.
void TStream::Write(const void*, std::size_t) { throw EStreamError("Stream write error: the stream cannot be written"); }

void TStream::ReadExact(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const std::size_t got = Read(out, count);
    // On a short stream this throws after earlier chunks were already copied into buffer and the
    // position advanced.
    if (got == 0) throw EStreamError("Stream read error: unexpected end of stream");
    out += got;
    count -= got;
  }
}

std::vector<std::uint8_t> TStream::ReadAll() {
  std::vector<std::uint8_t> bytes;
  // The 64 KiB chunk sits on the stack; the result grows by one insert per Read until Read returns
  // 0.
  std::uint8_t chunk[64 * 1024];
  for (std::size_t got; (got = Read(chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

TFileStream::TFileStream(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // Mode 0600 matters only when Create makes a new file; an existing file is emptied by O_TRUNC.
  fd_ = ::open(path.c_str(), flags, 0600);
  if (fd_ < 0) ThrowErrno("Cannot open file " + path.string());
}

TFileStream::TFileStream(int fd) : fd_(fd) {
  // The destructor closes the adopted descriptor.
  if (fd_ < 0) throw EStreamError("Invalid file descriptor");
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    // Retries on EINTR; any other error throws, and 0 means the end of the file.
    const ssize_t got = ::pread(fd_, buffer, count, position_);
    if (got >= 0) {
      position_ += got;
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) ThrowErrno("Stream read error");
  }
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t put = ::pwrite(fd_, in, count, position_);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Stream write error");
    }
    // pwrite may write fewer bytes than asked; the loop continues from the advanced position.
    position_ += put;
    in += put;
    count -= static_cast<std::size_t>(put);
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Beginning: position_ = CheckedTarget(0, offset); break;
    case SeekOrigin::Current: position_ = CheckedTarget(position_, offset); break;
    // Size() runs fstat on every End seek.
    case SeekOrigin::End: position_ = CheckedTarget(Size(), offset); break;
  }
  return position_;
}

std::int64_t TFileStream::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) ThrowErrno("Stream size error");
  return info.st_size;
}

void TFileStream::Truncate() {
  if (::ftruncate(fd_, 0) != 0) ThrowErrno("Stream truncate error");
  // The position goes back to 0 so the next write starts at the beginning of the now empty file.
  position_ = 0;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // A Seek may leave the position past the end; Read then returns 0.
  if (position_ >= size) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  const auto end = static_cast<std::size_t>(position_) + count;
  // Writing past the end after a seek fills the gap with zeros: at position 10 of 4 bytes, writing
  // 2 bytes gives 12 bytes with 4..9 zero.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Beginning: position_ = CheckedTarget(0, offset); break;
    case SeekOrigin::Current: position_ = CheckedTarget(position_, offset); break;
    case SeekOrigin::End: position_ = CheckedTarget(Size(), offset); break;
  }
  return position_;
}

}  // namespace kestrane
