#pragma once
// When the configured port is taken, the agent listens on another one, and pages that go to the usual
// port reach whoever holds it (often another user's agent, which refuses them). The user is told who
// holds it and how pages find this agent.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrane {

// Who listens on `port`: "the user NAME", "another program of this user" or "another program".
std::string PortHolder(std::uint16_t port, const std::filesystem::path& procNet = "/proc/net");

// The line for stderr and the event store: which port was taken, by whom, where this agent listens
// and where pages find it.
std::string PortTakenText(std::uint16_t wanted, std::uint16_t bound, bool useSsl,
                          const std::filesystem::path& procNet = "/proc/net");

}  // namespace kestrane
