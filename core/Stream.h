#pragma once
// A small seekable byte-stream family: files read with pread (64-bit offsets), memory, and windows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrane {

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to `count` bytes at the current position; returns how many were read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all bytes or throws; streams that cannot be written throw EStreamError.
  virtual void Write(const void* buffer, std::size_t count);
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Beginning); }

  // Reads exactly `count` bytes or throws EStreamError.
  void ReadExact(void* buffer, std::size_t count);
  // Reads everything from the current position to the end.
  std::vector<std::uint8_t> ReadAll();
};

// A file opened for reading (and optionally writing); reads and writes use pread/pwrite at the
// stream's own position, so several streams may share one descriptor safely.
class TFileStream final : public TStream {
 public:
  enum class Mode { Read, ReadWrite, Create };
  TFileStream(const std::filesystem::path& path, Mode mode);
  // Adopts an open descriptor (closed by the stream).
  explicit TFileStream(int fd);
  ~TFileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  // Empties the file and moves to 0.
  void Truncate();
  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
  std::int64_t position_ = 0;
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace kestrane
