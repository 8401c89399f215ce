/*
 * Finds the local user that owns the far end of a loopback TCP connection, or that listens on a
 * given port. A connection's owner comes either from the kernel's socket diagnostics over netlink,
 * or from the /proc/net tcp and tcp6 tables, whose rows are matched on addresses printed in the
 * tables' own hex format; LoopbackPeerUidOfSocket tries the diagnostics first and falls back to
 * the tables. The peer's socket is the row that lists the peer as local and us as remote.
 * Listening sockets are rows in state 0A whose local address ends with the port.
 */
#include "server/connection/PeerCredentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/UniqueFd.h"

namespace kestrane {

namespace {

// The tables print each 32-bit word of an address in host byte order, then the port in hex.
std::string WordsHex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  // Count is 4 for IPv4 or 16 for IPv6, so the text is 8 or 32 hex digits.
  for (std::size_t i = 0; i < count; i += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + i, 4);
    text += fmt::format("{:08X}", word);
  }
  return text;
}

std::string TableKey(const boost::asio::ip::tcp::endpoint& endpoint, bool v6Table) {
  const auto address = endpoint.address();
  std::string hex;
  // An IPv4 address is looked up in the tcp6 table in its v4-mapped form, as a dual-stack socket
  // is listed there.
  if (address.is_v4() && !v6Table) {
    const auto bytes = address.to_v4().to_bytes();
    hex = WordsHex(bytes.data(), bytes.size());
  } else {
    const auto v6 = address.is_v4()
                        ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    const auto bytes = v6.to_bytes();
    hex = WordsHex(bytes.data(), bytes.size());
  }
  // The port is four upper-case hex digits, for example 8080 gives 1F90, making a key such as
  // 0100007F:1F90.
  return fmt::format("{}:{:04X}", hex, endpoint.port());
}

struct TTableRow {
  std::string localAddress, remoteAddress, state;
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

// Calls visit(row) for each socket row of one table, in the kernel's order, until it returns true; a line
// that does not read is skipped.
template <class Visit>
void ForEachSocket(const std::filesystem::path& table, Visit visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, queues, timer, retransmits, timeout;
    TTableRow row;
    unsigned long uid = 0;
    // The uid is the eighth field; a line with fewer readable fields is skipped.
    if (!(fields >> slot >> row.localAddress >> row.remoteAddress >> row.state >> queues >> timer >> retransmits >> uid))
      continue;
    row.uid = static_cast<uid_t>(uid);
    // Timeout and inode are read unchecked: a row without them keeps inode 0.
    fields >> timeout >> row.inode;
    if (visit(row)) return;
  }
}

template <class Matches>
std::optional<uid_t> FindRow(const std::filesystem::path& table, Matches matches) {
  std::optional<uid_t> found;
  ForEachSocket(table, [&](const TTableRow& row) {
    // Returning true stops the walk, so the first matching row in the kernel's order wins.
    if (!matches(row)) return false;
    found = row.uid;
    return true;
  });
  return found;
}

std::optional<uid_t> Search(const std::filesystem::path& table, const std::string& peerKey, const std::string& localKey) {
  // The peer's own socket lists the peer as its local address and us as its remote one.
  return FindRow(table, [&](const TTableRow& row) { return row.localAddress == peerKey && row.remoteAddress == localKey; });
}

// The owner of the TCP socket at `socket` connected to `other`, from the kernel's socket diagnostics;
// null when it cannot say (no such socket, or no sock_diag here).
std::optional<uid_t> DiagSocketUid(const boost::asio::ip::tcp::endpoint& socket,
                                   const boost::asio::ip::tcp::endpoint& other) {
  // Addresses of different families cannot name one socket, so no request is made.
  if (socket.address().is_v4() != other.address().is_v4()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  auto& request = message.request;
  request.sdiag_family = socket.address().is_v4() ? AF_INET : AF_INET6;
  request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for, so the socket is found whatever state it is in.
  request.idiag_states = ~0U;
  auto& id = request.id;
  id.idiag_sport = htons(socket.port());
  id.idiag_dport = htons(other.port());
  // Without a cookie the kernel matches on the addresses and ports alone.
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The bytes go in network order as they are; an IPv4 address fills only the first of the four
  // words.
  const auto put = [](__be32* into, const boost::asio::ip::address& address) {
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      std::memcpy(into, bytes.data(), bytes.size());
    } else {
      const auto bytes = address.to_v6().to_bytes();
      std::memcpy(into, bytes.data(), bytes.size());
    }
  };
  put(id.idiag_src, socket.address());
  put(id.idiag_dst, other.address());

  TUniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;
  // A short send counts as a failure, like an error.
  if (::send(diag.get(), &message, sizeof(message), 0) != static_cast<ssize_t>(sizeof(message))) return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  const ssize_t size = ::recv(diag.get(), answer, sizeof(answer), 0);
  if (size <= 0) return std::nullopt;
  // The walk NLMSG_OK and NLMSG_NEXT make, written out: the macros compare signed with unsigned.
  auto left = static_cast<std::size_t>(size);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer);
       left >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) && header->nlmsg_len <= left;) {
    // The first diagnostics message answers; other types, such as an error message, are stepped
    // over.
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      return static_cast<uid_t>(found->idiag_uid);
    }
    const std::size_t step = NLMSG_ALIGN(header->nlmsg_len);
    // A step that reaches or passes the end of what was received ends the walk.
    if (step >= left) break;
    left -= step;
    header = reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(header) + step);
  }
  return std::nullopt;  // an error answer: the kernel knows no such socket
}

}  // namespace

bool IsLoopback(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

std::optional<uid_t> LoopbackPeerUid(const boost::asio::ip::tcp::endpoint& peer,
                                     const boost::asio::ip::tcp::endpoint& local,
                                     const std::filesystem::path& procNet) {
  if (!IsLoopback(peer.address()) || !IsLoopback(local.address())) return std::nullopt;
  // An IPv4 peer is sought in tcp first, then in tcp6 under its mapped form.
  if (peer.address().is_v4()) {
    if (auto uid = Search(procNet / "tcp", TableKey(peer, false), TableKey(local, false))) return uid;
  }
  return Search(procNet / "tcp6", TableKey(peer, true), TableKey(local, true));
}

std::optional<uid_t> LoopbackPeerUidOfSocket(const boost::asio::ip::tcp::endpoint& peer,
                                             const boost::asio::ip::tcp::endpoint& local) {
  if (!IsLoopback(peer.address()) || !IsLoopback(local.address())) return std::nullopt;
  // The diagnostics answer first; only when they cannot say are the tables read.
  if (auto uid = DiagSocketUid(peer, local)) return uid;
  return LoopbackPeerUid(peer, local);
}

std::optional<uid_t> LoopbackPeerUidFromKernel(const boost::asio::ip::tcp::endpoint& peer,
                                               const boost::asio::ip::tcp::endpoint& local) {
  if (!IsLoopback(peer.address()) || !IsLoopback(local.address())) return std::nullopt;
  return DiagSocketUid(peer, local);
}

namespace {

auto ListensOn(std::uint16_t port) {
  return [suffix = fmt::format(":{:04X}", port)](const TTableRow& row) {
    // State 0A is a listening socket; matching only the port suffix covers any local address it is
    // bound to.
    return row.state == "0A" && row.localAddress.ends_with(suffix);
  };
}

}  // namespace

std::optional<uid_t> ListeningPortUid(std::uint16_t port, const std::filesystem::path& procNet) {
  const auto listens = ListensOn(port);
  // The tcp table is read before tcp6, and the first owner found is returned.
  if (auto uid = FindRow(procNet / "tcp", listens)) return uid;
  return FindRow(procNet / "tcp6", listens);
}

std::vector<std::uint64_t> ListeningPortInodes(std::uint16_t port, const std::filesystem::path& procNet) {
  const auto listens = ListensOn(port);
  std::vector<std::uint64_t> inodes;
  for (const char* table : {"tcp", "tcp6"})
    ForEachSocket(procNet / table, [&](const TTableRow& row) {
      if (listens(row)) inodes.push_back(row.inode);
      // Returning false keeps the walk going, so every listening row of both tables is collected.
      return false;
    });
  // The inodes of both tables together are returned in ascending order.
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

}  // namespace kestrane
