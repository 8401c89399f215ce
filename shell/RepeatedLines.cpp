#include "shell/RepeatedLines.h"

#include <fmt/format.h>

#include <cctype>

namespace kestrane {

namespace {

// Kinds and examples are bounded, so that lines of any length cost the table a bounded amount.
constexpr std::size_t kMaxKey = 256;
constexpr std::size_t kMaxExample = 512;

// The line with every run of digits as one '#': the same message about another peer is the same kind.
std::string KindOf(const std::string& line) {
  std::string key;
  for (std::size_t i = 0; i < line.size() && key.size() < kMaxKey; ++i) {
    if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) {
      key += line[i];
      continue;
    }
    key += '#';
    while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])) != 0) ++i;
  }
  return key;
}

}  // namespace

std::string TRepeatedLines::CountText(const TKind& kind) {
  return fmt::format("{} more lines like this were left out: {}", kind.held, kind.last);
}

std::vector<std::string> TRepeatedLines::Admit(const std::string& line, TClock::time_point now) {
  std::vector<std::string> out;
  if (kinds_.size() >= kMaxKinds) out = Flush();
  TKind& kind = kinds_[KindOf(line)];
  if (kind.written == 0 || now - kind.since >= kWindow) {
    if (kind.held > 0) out.push_back(CountText(kind));
    kind = TKind{now, 0, 0, {}};
  }
  if (kind.written < kBurst) {
    ++kind.written;
    out.push_back(line);
  } else {
    ++kind.held;
    kind.last = line.substr(0, kMaxExample);
  }
  return out;
}

std::vector<std::string> TRepeatedLines::Flush() {
  std::vector<std::string> out;
  for (const auto& [key, kind] : kinds_)
    if (kind.held > 0) out.push_back(CountText(kind));
  kinds_.clear();
  return out;
}

}  // namespace kestrane
