#pragma once
// A diagnostic that anyone can make the agent write (a page that loops a plain request to the TLS port
// gets a failed handshake each time) must not rotate the real entries out of the event store. Lines of
// one kind (alike but for their numbers: addresses, ports, sizes) are written a few times a minute; the
// rest are counted, and the count is written with the first line of that kind after the minute, or at
// the end.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrane {

class TRepeatedLines {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr unsigned kBurst = 5;  // lines of a kind written in full per minute
  static constexpr std::chrono::minutes kWindow{1};
  static constexpr std::size_t kMaxKinds = 128;

  // What is to be written for this line at `now`: nothing, the line, or the count held back and the line.
  std::vector<std::string> Admit(const std::string& line, TClock::time_point now);
  // The counts still held back, for the end.
  std::vector<std::string> Flush();

 private:
  struct TKind {
    TClock::time_point since;
    unsigned written = 0;
    std::uint64_t held = 0;
    std::string last;  // the last line held back, as an example of them
  };
  static std::string CountText(const TKind& kind);

  std::map<std::string, TKind> kinds_;
};

}  // namespace kestrane
