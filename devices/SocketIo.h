#pragma once
// Descriptor operations the device links share: a connect bounded in time and a write that goes on
// until every byte is out. Both report errno values (0 = success); the links put them in their texts.
// Both give up with ECANCELED as soon as their stop token is asked to stop (the page that wanted them
// has gone), rather than waiting for a silent peer until their bound.

#include <sys/socket.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/UniqueFd.h"

namespace kestrane {

inline constexpr std::chrono::milliseconds kConnectLimit{60000};
// How long a write may wait for the device to take more bytes before it fails with ETIMEDOUT.
inline constexpr std::chrono::milliseconds kWriteStallLimit{30000};

// A link's connect time-out in milliseconds as a bounded limit: 0 or less (no limit of its own) and
// anything above the bound give the bound.
std::chrono::milliseconds ConnectLimit(int timeout);

// Switches fd to non-blocking (it stays so) and connects within `limit`; ETIMEDOUT when it passes.
int ConnectWithin(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                  const std::stop_token& stop = {});

// Resolves host (a name or a numeric address) and tries its addresses in turn, all within `limit`.
// 0 with `socket` connected (and non-blocking), else the errno of the last attempt, EINVAL for a port
// outside 1..65535 or an empty host, or the negative getaddrinfo code for a name that does not resolve.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds limit, TUniqueFd& socket,
               const std::stop_token& stop = {});

// Sockets are written with MSG_NOSIGNAL, so a peer that went away is an EPIPE, never a signal.
enum class TWriteKind { Socket, Device };

// Writes all of bytes; a short write is normal and followed by the rest. Each wait for the descriptor
// to take more is bounded by stallLimit.
int WriteAll(int fd, std::string_view bytes, TWriteKind kind,
             std::chrono::milliseconds stallLimit = kWriteStallLimit, const std::stop_token& stop = {});

}  // namespace kestrane
