#pragma once
// What the Add buttons of the settings window store for the text the user typed.

#include <string>
#include <string_view>

#include "core/Exceptions.h"

namespace kestrane {

// A typed text that can be no entry; the message says why.
class EInvalidEntry : public Exception {
 public:
  using Exception::Exception;
};

// The site list line for the typed text; empty when nothing but spaces was typed.
//   a MAC address                      -> the text as typed
//   a URL with a host                  -> the host as typed, ":" and the port when one is written
//   any other text without "://"       -> the text as typed: a device value such as a camera name
//                                         ("USB Camera: Front") that the device requests look up whole,
//                                         written with letters, digits, spaces and " -_.:/()@,+#&'*"
//   any other text                     -> EInvalidEntry
// Spaces around the text are dropped; a line break or NUL is refused, it would make other entries.
std::string SiteListEntry(std::string_view typed);

// The "san" line for the typed text: an IPv4 address or a DNS name without the spaces around it; empty
// when nothing but spaces was typed. Anything else is refused (EInvalidEntry), because a line that is
// no name keeps the next server certificate from being made.
std::string SanEntry(std::string_view typed);

}  // namespace kestrane
