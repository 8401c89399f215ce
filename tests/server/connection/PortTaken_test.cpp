#include "server/connection/PortTaken.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>

#include "support/TempDir.h"

namespace kestrane::test {
namespace {

// The kernel's table as /proc/net/tcp prints it: a title line, then one socket per line.
void WriteTable(const std::filesystem::path& file, const std::vector<std::string>& rows) {
  std::ofstream out(file);
  out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  for (const auto& row : rows) out << row << "\n";
}

std::string Row(const char* local, const char* remote, const char* state, unsigned uid) {
  return fmt::format("   0: {} {} {} 00000000:00000000 00:00000000 00000000 {:5}        0 12345 1", local, remote, state,
                     uid);
}

// PortHolder is fed fake kernel tables written into a temporary directory, one directory per row.
TEST(PortTaken, NamesWhoListensOnThePort) {
  // 28503 is 6F57 in the tables.
  struct TRow {
    const char* name;
    std::vector<std::string> tcp, tcp6;
    std::string holder;
  };
  // Only a row in listening state 0A on the requested port counts, in either table. A connected
  // row or a neighbouring port gives 'another program', and the rows expect uid 65534 to be named
  // as nobody and an unknown uid to be named by number.
  const TRow rows[] = {
      {"AnotherUsersAgent", {Row("0100007F:6F57", "00000000:0000", "0A", 65534)}, {}, "the user nobody"},
      {"OnlyOnIpv6", {}, {Row("00000000000000000000000001000000:6F57", "00000000000000000000000000000000:0000", "0A", 65534)},
       "the user nobody"},
      {"AConnectionIsNoListener", {Row("0100007F:6F57", "0100007F:A1B2", "01", 65534)}, {}, "another program"},
      {"AnotherPortOnly", {Row("0100007F:6F58", "00000000:0000", "0A", 65534)}, {}, "another program"},
      {"AnUnknownUid", {Row("0100007F:6F57", "00000000:0000", "0A", 4000000)}, {}, "the user 4000000"},
  };
  for (const TRow& row : rows) {
    TempDir net;
    WriteTable(net / "tcp", row.tcp);
    WriteTable(net / "tcp6", row.tcp6);
    EXPECT_EQ(PortHolder(28503, net.path()), row.holder) << row.name;
  }
}

TEST(PortTaken, SaysWhereThisAgentListensAndWherePagesFindIt) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = holder.local_endpoint().port();
  // The acceptor belongs to this test's own process, so its holder is reported as a program of the
  // same user.
  EXPECT_EQ(PortHolder(port), "another program of this user");
  EXPECT_EQ(PortTakenText(port, 41531, true),
            fmt::format("Port {0} is taken by another program of this user, so this agent listens on "
                        "wss://localhost:41531 instead. Pages that connect to port {0} do not reach it: they find it in "
                        "the list at wss://localhost:{0}/getInstances (the entry of this user)",
                        port));
  // Without TLS, both the fallback address and the list address use the ws scheme.
  const std::string plain = PortTakenText(port, 41531, false);
  EXPECT_NE(plain.find(" ws://localhost:41531 "), std::string::npos) << plain;
  EXPECT_NE(plain.find(fmt::format(" ws://localhost:{}/getInstances ", port)), std::string::npos) << plain;
}

}  // namespace
}  // namespace kestrane::test
