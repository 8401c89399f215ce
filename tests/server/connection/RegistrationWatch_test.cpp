// Agents of several users on one machine: whoever holds the configured port lists every running agent,
// whatever order they start and stop in. A registered agent registers again with a new holder, and when
// nobody holds the port one of the running agents takes it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/net/ServerFixture.h"
#include "server/connection/InstanceListPage.h"
#include "server/connection/PeerCredentials.h"
#include "server/connection/RegistrationWatch.h"

namespace kestrane::test {
namespace {

class Agents : public ServerFixture {
 protected:
  void Start(const std::string& user) {
    TServerOptions options = Options(port_, true);
    options.UserName = user;
    // Every user of the test is this process's own account, which is what the peer check sees.
    options.UserId = [](const std::string&) { return std::optional<uid_t>(::getuid()); };
    agents_[user] = StartServer(port_, true, &options);
  }
  void Stop(const std::string& user) { agents_.erase(user); }

  std::map<std::string, int> PageList() { return ReadInstanceList(port_, ClientOptions(true)); }

  // One running agent holds the port, and a page there finds every running agent where it listens.
  std::string Converged() {
    std::vector<std::string> holders;
    for (const auto& [user, agent] : agents_)
      if (agent->HoldsDefaultPort()) holders.push_back(user);
    if (holders.size() != 1) return fmt::format("{} agents hold the port", holders.size());
    const auto list = PageList();
    for (const auto& [user, agent] : agents_) {
      const int expected = user == holders.front() ? port_ : agent->BoundPort();
      const auto it = list.find(user);
      if (it == list.end() || it->second != expected)
        return fmt::format("{} is not listed at {} in a list of {}", user, expected, list.size());
    }
    return {};
  }

  std::uint16_t port_ = FreePort();
  std::map<std::string, std::unique_ptr<THTTPSServerListeningThread>> agents_;
};

struct TOrderCase {
  const char* name;
  // "+u" starts user u's agent, "-u" stops it, "=" waits until the agents agree again.
  const char* steps;
};

class EveryOrder : public Agents, public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(EveryOrder, TheAgentOnThePortListsEveryRunningAgent) {
  std::istringstream steps(GetParam().steps);
  std::string step;
  while (steps >> step) {
    if (step[0] == '+') Start(step.substr(1));
    if (step[0] == '-') Stop(step.substr(1));
    if (step[0] != '=') continue;
    std::string why;
    EXPECT_TRUE(WaitUntil([&] { return (why = Converged()).empty(); }, std::chrono::seconds(10)))
        << why << " after the steps up to " << steps.tellg();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryOrder,
    ::testing::Values(TOrderCase{"FirstStartsFirst", "+a +b +c ="},
                      TOrderCase{"TheHolderGoes", "+a +b +c = -a ="},
                      TOrderCase{"TheHolderGoesAndComesBack", "+a +b +c = -a = +a ="},
                      TOrderCase{"TheHolderIsReplacedAtOnce", "+a +b +c = -a +a ="},
                      TOrderCase{"ARegisteredAgentGoesAndComesBack", "+a +b +c = -b = +b ="},
                      TOrderCase{"TheHoldersGoOneAfterTheOther", "+a +b +c = -a = -b = -c +c ="},
                      TOrderCase{"AllGoThenStartInReverse", "+a +b +c = -c -b -a +c +b +a ="}),
    [](const auto& info) { return std::string(info.param.name); });

// The listeners on a port, read from the kernel's tables: a new listener is another socket.
TEST(PortListeners, NamesTheSocketsListeningOnThePortAndChangeWithThem) {
  const std::uint16_t port = FreePort();
  EXPECT_TRUE(ListeningPortInodes(port).empty());
  std::vector<std::uint64_t> first;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), port});
    first = ListeningPortInodes(port);
    EXPECT_EQ(first.size(), 1u);
  }
  EXPECT_TRUE(ListeningPortInodes(port).empty());
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor again(io, {boost::asio::ip::make_address("127.0.0.1"), port});
  const auto second = ListeningPortInodes(port);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace kestrane::test
