/*
 * Checks whether unpacked bytes still fit two limits: a byte ceiling shared by the whole request,
 * and the disk room above the reserve. TUnpackBudget answers before a write, from the free space
 * read at that moment. TBudgetStream checks each write against the shared total and against its
 * own bytes, using the free space read once. It charges the budget only after the inner write
 * returns, and keeps its first refusal so that every later write throws the same text.
 */
#include "printing/documents/UnpackBudget.h"

#include <fmt/format.h>

namespace kestrane {

namespace {

std::string TooMuch(std::int64_t maxSize) {
  return fmt::format("Invalid ClientPrintJob: The files of the job unpack to more than {} bytes", maxSize);
}

std::string NoRoom(const std::string& name) {
  return fmt::format("Invalid ClientPrintJob: Not enough free disk space to unpack {}", name);
}

}  // namespace

TUnpackBudget::TUnpackBudget(TUnpackBudgetOptions options) : options_(std::move(options)) {
  if (!options_.FreeSpace) options_.FreeSpace = FreeBytes;
}

std::int64_t TUnpackBudget::DiskRoom(const std::filesystem::path& folder) const {
  // Negative when the disk is already below its reserve, so any positive size is refused.
  return options_.FreeSpace(folder) - options_.MinFreeSpace;
}

std::string TUnpackBudget::Refusal(const std::string& name, std::int64_t size,
                                   const std::filesystem::path& folder) const {
  // Compared as room left rather than as `used_ + size`, so a huge size cannot overflow the sum;
  // with 4 GiB allowed and 3 GiB used, a 2 GiB entry gets the TooMuch text.
  if (size > options_.MaxSize - used_) return TooMuch(options_.MaxSize);
  if (size > DiskRoom(folder)) return NoRoom(name);
  return {};
}

TBudgetStream::TBudgetStream(TStream& inner, TUnpackBudget& budget, std::string name,
                             const std::filesystem::path& folder)
    : inner_(inner), budget_(budget), name_(std::move(name)), diskRoom_(budget.DiskRoom(folder)) {}

void TBudgetStream::Write(const void* buffer, std::size_t count) {
  // Once refused, the stream stays refused, even for a write that would now fit.
  if (!refusal_.empty()) throw EUnpackBound(refusal_);
  const auto size = static_cast<std::int64_t>(count);
  // The shared total is checked first, then this stream's own bytes against the room read at
  // construction; with 100 bytes of room and 90 written, a 20-byte write gets NoRoom.
  if (size > budget_.MaxSize() - budget_.Used())
    refusal_ = TooMuch(budget_.MaxSize());
  else if (written_ + size > diskRoom_)
    refusal_ = NoRoom(name_);
  if (!refusal_.empty()) throw EUnpackBound(refusal_);
  // Charged only after the inner write returns, so a write that throws is not counted.
  inner_.Write(buffer, count);
  written_ += size;
  budget_.Charge(size);
}

}  // namespace kestrane
