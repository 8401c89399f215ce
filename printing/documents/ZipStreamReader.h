#pragma once
// Reads a zip archive straight from a seekable stream (a window on the received message), without
// copying it anywhere first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/Exceptions.h"
#include "core/Stream.h"

struct zip;

namespace kestrane {

class EZipError : public Exception {
 public:
  using Exception::Exception;
};

class TZipStreamReader {
 public:
  // Opens the stream, from its position 0, as an archive; EZipError with the reader's message when it
  // is none. The stream is borrowed and must outlive the reader.
  explicit TZipStreamReader(TStream& stream);
  ~TZipStreamReader();
  TZipStreamReader(const TZipStreamReader&) = delete;
  TZipStreamReader& operator=(const TZipStreamReader&) = delete;

  // The number of entries and the name of one, as the archive stores it (directories end in "/").
  std::uint64_t Count();
  std::string Name(std::uint64_t index);
  // The index of the file entry with exactly this name, else of one whose name differs only in letter
  // case; nothing when there is neither (directories never match).
  std::optional<std::uint64_t> Find(const std::string& name);
  // The uncompressed size the archive states for the entry (the sender's word, not a promise).
  std::uint64_t StatedSize(std::uint64_t index);
  // Writes the entry's uncompressed bytes to `target`; an entry larger than `maxSize` fails.
  void Extract(std::uint64_t index, TStream& target, std::int64_t maxSize);

 private:
  struct TSource;
  std::unique_ptr<TSource> source_;
  zip* archive_ = nullptr;
};

}  // namespace kestrane
