#pragma once
// The owner of a getaddrinfo answer: whoever holds it frees the whole list (every entry reached through
// ai_next) with freeaddrinfo. getaddrinfo raises nothing; its caller checks the status before wrapping.

#include <netdb.h>

#include "core/CHandle.h"

namespace kestrane {

using AddrInfoPtr = TCHandle<addrinfo, ::freeaddrinfo>;

}  // namespace kestrane
