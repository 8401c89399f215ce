#pragma once
// Accepted sockets whose peer has sent nothing yet. They wait on the listener's own loop, costing
// neither a thread nor an event loop of their own, until their first bytes come (then they are handed
// on to become connections), their peer leaves or the handshake time passes (then they are closed): a
// thousand sockets merely left open cost the agent a thousand descriptors, not a thousand threads.
// Each is counted for its peer (a local account, or an address whose owner is unknown) as it comes and
// goes, so that the one to close for room is found without looking at the others. One that spoke may
// also wait here for its turn to be handed on (while the handshakes under way are at their bound),
// still closed when its handshake time passes.
// Listener thread only, except Count.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrane {

class TSilentSockets {
 public:
  struct TSilent {
    TSilent(boost::asio::ip::tcp::socket s, std::uint64_t order);
    boost::asio::ip::tcp::socket socket;
    boost::asio::ip::tcp::endpoint peer;
    boost::asio::ip::tcp::endpoint local;
    std::uint64_t serial;  // the order it was accepted in
    std::string owner;     // who holds it: the peer it is counted for
    boost::asio::steady_timer timer;
    bool gone = false;  // handed on or closed; its pending waits do nothing
    bool starved = false;  // it spoke, and waits for descriptors
    bool waiting = false;  // it spoke, and waits for its turn
  };
  // What the taker did with a socket whose peer spoke.
  enum class TTaken {
    Taken,  // it is the taker's now
    Later,  // it waits here for its turn, until HandOn
    Retry,  // no descriptor for its connection: asked again after `retry`
  };
  // The peer spoke: the socket was taken (it is forgotten here), waits for its turn, or is asked again
  // after `retry` (there was no descriptor for a connection). The endpoints are the ones seen at accept:
  // a peer that spoke and reset at once has none left to ask for, yet its connection must say what broke.
  // A taker that counts the socket among its own calls `Forget` as it does, so that no moment of Count
  // plus the taker's count holds the socket twice.
  using TSpoke = std::function<TTaken(TSilent& silent)>;
  // Who holds a socket, from its two ends; asked once, as it is kept.
  using TOwnerOf = std::function<std::string(const boost::asio::ip::tcp::endpoint& peer,
                                             const boost::asio::ip::tcp::endpoint& local)>;

  TSilentSockets(std::chrono::seconds limit, std::chrono::milliseconds retry, TSpoke spoke, TOwnerOf ownerOf);
  ~TSilentSockets();
  TSilentSockets(const TSilentSockets&) = delete;
  TSilentSockets& operator=(const TSilentSockets&) = delete;

  // Hands the socket on at once when its peer has spoken already.
  void Park(boost::asio::ip::tcp::socket socket, std::uint64_t serial);
  // Closes one (to make room for a page).
  void Close(const TSilent& silent);
  void CloseAll();
  // Stops counting and waiting on one that was handed on; once forgotten, again is nothing.
  void Forget(const TSilent& silent);
  // A socket that spoke waits for descriptors: accepting more would only take the ones it needs.
  bool Starved() const { return starved_ > 0; }
  // Any thread.
  std::size_t Count() const { return count_.load(); }

  // The one that has waited for its turn the shortest (the last to come); null when none waits.
  const TSilent* NewestWaiting() const;
  // Offers one that waits to the taker again; whether it still waits.
  bool HandOn(const TSilent& silent);

  // How many `owner` holds.
  std::size_t CountOf(const std::string& owner) const;
  // The one `owner` has kept longest; null when it holds none.
  const TSilent* OldestOf(const std::string& owner) const;
  // The owner holding the most; null when none is kept.
  const std::string* Busiest() const;

 private:
  void WaitForBytes(const std::shared_ptr<TSilent>& silent);
  void Spoke(const std::shared_ptr<TSilent>& silent);
  void Count(const std::string& owner, std::size_t before, std::size_t after);

  std::chrono::seconds limit_;
  std::chrono::milliseconds retry_;
  TSpoke spoke_;
  TOwnerOf ownerOf_;
  std::unordered_map<const TSilent*, std::shared_ptr<TSilent>> kept_;
  // Per owner, its sockets by serial; and the owners by how many they hold.
  std::unordered_map<std::string, std::map<std::uint64_t, TSilent*>> byOwner_;
  std::set<std::pair<std::size_t, std::string>> byCount_;
  std::map<std::uint64_t, TSilent*> waiting_;  // by serial
  std::atomic<std::size_t> count_{0};
  std::size_t starved_ = 0;
};

}  // namespace kestrane
