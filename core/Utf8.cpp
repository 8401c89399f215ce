#include "core/Utf8.h"

#include <cstdint>

namespace kestrane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  int length;            // 0: not a lead byte
  std::uint8_t low;      // range of the second byte
  std::uint8_t high;
};

Lead LeadOf(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Appends the repaired form of `in` to `out`; returns how many bytes at the end form an incomplete
// (but so far valid) sequence and were left unconsumed.
std::size_t Repair(std::string_view in, std::string& out) {
  // Valid bytes are copied a run at a time: most text is valid throughout.
  std::size_t valid = 0;
  const auto replace = [&](std::size_t from, std::size_t next) {
    out.append(in.substr(valid, from - valid));
    out += kReplacement;
    valid = next;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = LeadOf(b);
    if (lead.length == 0) {
      replace(i, i + 1);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool broken = false;
    for (int k = 1; k < lead.length; ++k, ++j) {
      if (j >= in.size()) {
        out.append(in.substr(valid, i - valid));
        return in.size() - i;
      }
      const auto c = static_cast<std::uint8_t>(in[j]);
      const std::uint8_t low = k == 1 ? lead.low : 0x80;
      const std::uint8_t high = k == 1 ? lead.high : 0xBF;
      if (c < low || c > high) {
        broken = true;
        break;
      }
    }
    // The maximal valid subpart becomes one replacement character.
    if (broken) replace(i, j);
    i = j;
  }
  out.append(in.substr(valid));
  return 0;
}

}  // namespace

std::string RepairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  if (Repair(bytes, out) > 0) out += kReplacement;
  return out;
}

bool IsValidUtf8(std::string_view bytes) { return RepairUtf8(bytes) == bytes; }

std::string TUtf8Repairer::Feed(std::string_view chunk) {
  pending_.append(chunk);
  std::string out;
  out.reserve(pending_.size());
  const std::size_t held = Repair(pending_, out);
  pending_.erase(0, pending_.size() - held);
  return out;
}

std::string TUtf8Repairer::Flush() {
  std::string out = RepairUtf8(pending_);
  pending_.clear();
  return out;
}

}  // namespace kestrane
