#pragma once
// Text sent to pages must be valid UTF-8. Device bytes arrive in arbitrary chunks, so the repairer keeps
// an incomplete trailing sequence for the next chunk; every invalid subpart becomes U+FFFD.

#include <string>
#include <string_view>

namespace kestrane {

// Repairs a complete text (an incomplete sequence at the end becomes U+FFFD).
std::string RepairUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

class TUtf8Repairer {
 public:
  // The repaired text of everything fed so far, minus an incomplete sequence at the end of this chunk.
  std::string Feed(std::string_view chunk);
  // Whatever is still held, repaired (U+FFFD for an incomplete sequence).
  std::string Flush();

 private:
  std::string pending_;
};

}  // namespace kestrane
