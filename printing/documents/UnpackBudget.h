#pragma once
// What one page request may put into its job folders: the files of its jobs, every job of a group,
// and whatever archives inside them unpack to. One budget is shared by all of them, so nesting an
// archive in another gains a page nothing; and nothing is written that would leave the file system
// with less than its reserve free.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/Exceptions.h"
#include "core/Stream.h"
#include "platform/system/FreeSpace.h"

namespace kestrane {

// Bytes that would take a request past its budget or the disk below its reserve.
class EUnpackBound : public Exception {
 public:
  using Exception::Exception;
};

struct TUnpackBudgetOptions {
  // All files one request unpacks together: a small archive can inflate to far more.
  std::int64_t MaxSize = std::int64_t{4} << 30;
  // Nothing is unpacked that would leave the file system with less than this free.
  std::int64_t MinFreeSpace = kMinFreeSpace;
  // statvfs when not set.
  TFreeSpaceProbe FreeSpace;
};

class TUnpackBudget {
 public:
  explicit TUnpackBudget(TUnpackBudgetOptions options);

  // Empty when `size` more bytes of `name` fit into `folder`; otherwise the refusal's text.
  std::string Refusal(const std::string& name, std::int64_t size, const std::filesystem::path& folder) const;
  // What the file system of `folder` holds above the reserve now.
  std::int64_t DiskRoom(const std::filesystem::path& folder) const;
  // Counts bytes that were written; Give hands back those that were taken away again.
  void Charge(std::int64_t size) { used_ += size; }
  void Give(std::int64_t size) { used_ -= size; }
  std::int64_t Used() const { return used_; }
  std::int64_t MaxSize() const { return options_.MaxSize; }

 private:
  TUnpackBudgetOptions options_;
  std::int64_t used_ = 0;  // one request's work runs on one thread at a time
};

// Passes writes on to a file while they fit the budget, charging them as they go; the first write
// past it throws EUnpackBound, and the refusal stays readable for callers whose writer swallows it.
// The disk's free space is read once, when the stream is made.
class TBudgetStream final : public TStream {
 public:
  TBudgetStream(TStream& inner, TUnpackBudget& budget, std::string name, const std::filesystem::path& folder);
  std::size_t Read(void* buffer, std::size_t count) override { return inner_.Read(buffer, count); }
  void Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
  std::int64_t Size() override { return inner_.Size(); }
  std::int64_t Written() const { return written_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  TStream& inner_;
  TUnpackBudget& budget_;
  std::string name_;
  std::int64_t diskRoom_;  // read once: a probe per write would cost a system call for every buffer
  std::string refusal_;
  std::int64_t written_ = 0;
};

}  // namespace kestrane
