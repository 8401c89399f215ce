#pragma once
// Who is on the other end of a loopback TCP connection: the kernel's socket tables name the owner of
// the peer's socket.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace kestrane {

// The uid owning the socket at `peer` that is connected to `local`, when both are loopback addresses on
// this machine and the tables hold that socket.
std::optional<uid_t> LoopbackPeerUid(const boost::asio::ip::tcp::endpoint& peer,
                                     const boost::asio::ip::tcp::endpoint& local,
                                     const std::filesystem::path& procNet = "/proc/net");

// As LoopbackPeerUid, asking the kernel for that one socket (sock_diag) rather than reading the whole
// tables: with many connections open, each page's check would otherwise read every other one's row.
// Falls back to the tables where the kernel does not answer.
std::optional<uid_t> LoopbackPeerUidOfSocket(const boost::asio::ip::tcp::endpoint& peer,
                                             const boost::asio::ip::tcp::endpoint& local);

// The kernel's answer alone (sock_diag for that one socket): null when it has none, as for a peer that
// has left. For the listener, which asks about every socket it accepts: reading the tables instead
// would cost a look at every other socket for each one.
std::optional<uid_t> LoopbackPeerUidFromKernel(const boost::asio::ip::tcp::endpoint& peer,
                                               const boost::asio::ip::tcp::endpoint& local);

// The uid owning a socket that listens on `port` (any address, IPv4 or IPv6), when the tables hold one.
std::optional<uid_t> ListeningPortUid(std::uint16_t port, const std::filesystem::path& procNet = "/proc/net");
// The inodes of the sockets listening on `port` (IPv4 and IPv6), sorted: a changed set is a new holder.
std::vector<std::uint64_t> ListeningPortInodes(std::uint16_t port, const std::filesystem::path& procNet = "/proc/net");

bool IsLoopback(const boost::asio::ip::address& address);

}  // namespace kestrane
