/*
 * Builds the notice shown when the configured port is taken. The holder is named from the owner
 * uid of the port's listening socket, and then placed in one formatted line with the scheme and
 * the port actually bound.
 */
#include "server/connection/PortTaken.h"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/trust/AgentGroup.h"
#include "server/connection/PeerCredentials.h"

namespace kestrane {

std::string PortHolder(std::uint16_t port, const std::filesystem::path& procNet) {
  const auto uid = ListeningPortUid(port, procNet);
  // If no uid is found in the tables, no owner is named; if the uid matches this process's
  // effective uid, no user name is looked up.
  if (!uid) return "another program";
  if (*uid == ::geteuid()) return "another program of this user";
  return "the user " + UserNameOf(*uid);
}

std::string PortTakenText(std::uint16_t wanted, std::uint16_t bound, bool useSsl, const std::filesystem::path& procNet) {
  return fmt::format(
      "Port {0} is taken by {1}, so this agent listens on {2}://localhost:{3} instead. Pages that connect to port "
      "{0} do not reach it: they find it in the list at {2}://localhost:{0}/getInstances (the entry of this user)",
      wanted, PortHolder(wanted, procNet), useSsl ? "wss" : "ws", bound);
}

}  // namespace kestrane
