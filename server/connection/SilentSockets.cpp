/*
 * Keeps accepted sockets that have not spoken, on the listener's loop. Each is owned by kept_ and
 * indexed by owner, by the owner's count and, once it waits for a turn, by serial. Park starts a
 * handshake timer and calls Spoke, which peeks for a byte and asks the taker to take the socket,
 * hold it or retry. Close and Forget update every index and counter together and set gone, so
 * pending waits that still hold the shared pointer do nothing.
 */
#include "server/connection/SilentSockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace kestrane {

using tcp = boost::asio::ip::tcp;

// Both endpoints are read once here with errors ignored, so a peer that has already reset yields a
// default endpoint instead of an exception.
TSilentSockets::TSilent::TSilent(tcp::socket s, std::uint64_t order)
    : socket(std::move(s)), serial(order), timer(socket.get_executor()) {
  boost::system::error_code error;
  peer = socket.remote_endpoint(error);
  local = socket.local_endpoint(error);
}

TSilentSockets::TSilentSockets(std::chrono::seconds limit, std::chrono::milliseconds retry, TSpoke spoke,
                               TOwnerOf ownerOf)
    : limit_(limit), retry_(retry), spoke_(std::move(spoke)), ownerOf_(std::move(ownerOf)) {}

TSilentSockets::~TSilentSockets() { CloseAll(); }

void TSilentSockets::Park(tcp::socket socket, std::uint64_t serial) {
  auto silent = std::make_shared<TSilent>(std::move(socket), serial);
  silent->owner = ownerOf_(silent->peer, silent->local);
  // Besides pending handlers, kept_ holds the only owning pointer. It is keyed by address so that
  // Close and Forget can find the socket from a plain reference.
  kept_.emplace(silent.get(), silent);
  auto& ofOwner = byOwner_[silent->owner];
  ofOwner.emplace(serial, silent.get());
  // Moves the owner in byCount_ from its old size to its new one, for example from (2, owner) to
  // (3, owner).
  Count(silent->owner, ofOwner.size() - 1, ofOwner.size());
  ++count_;
  silent->timer.expires_after(limit_);
  silent->timer.async_wait([this, silent](const boost::system::error_code& error) {
    if (!error && !silent->gone) Close(*silent);  // it never said anything
  });
  // Spoke is asked at once, so bytes that arrived before accept are handed on now rather than
  // after a wait.
  Spoke(silent);
}

void TSilentSockets::WaitForBytes(const std::shared_ptr<TSilent>& silent) {
  silent->socket.async_wait(tcp::socket::wait_read, [this, silent](const boost::system::error_code& error) {
    if (silent->gone) return;
    if (error) return Close(*silent);
    Spoke(silent);
  });
}

void TSilentSockets::Spoke(const std::shared_ptr<TSilent>& silent) {
  // A peer that only left has nothing to hand on: it costs no connection either.
  char byte = 0;
  const auto got = ::recv(silent->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return WaitForBytes(silent);
  if (got <= 0) return Close(*silent);
  switch (spoke_(*silent)) {
    case TTaken::Taken:
      return Forget(*silent);
    case TTaken::Later:
      // Its handshake time goes on running: one that is never handed on is closed as a silent one is.
      silent->waiting = true;
      waiting_.emplace(silent->serial, silent.get());
      if (std::exchange(silent->starved, false)) {
        --starved_;
        silent->timer.expires_after(limit_);  // the retries had taken its handshake time's place
        silent->timer.async_wait([this, silent](const boost::system::error_code& error) {
          if (!error && !silent->gone) Close(*silent);
        });
      }
      return;
    case TTaken::Retry:
      break;
  }
  // On Retry the handshake timer is replaced by the retry timer, and starved_ is raised only on
  // this socket's first retry.
  silent->timer.cancel();
  if (!std::exchange(silent->starved, true)) ++starved_;
  silent->timer.expires_after(retry_);
  silent->timer.async_wait([this, silent](const boost::system::error_code& error) {
    if (!error && !silent->gone) Spoke(silent);
  });
}

void TSilentSockets::Close(const TSilent& silent) {
  const auto it = kept_.find(&silent);
  if (it == kept_.end()) return;
  boost::system::error_code ignored;
  it->second->socket.close(ignored);
  Forget(silent);
}

void TSilentSockets::Forget(const TSilent& silent) {
  const auto it = kept_.find(&silent);
  if (it == kept_.end()) return;
  const std::shared_ptr<TSilent> kept = std::move(it->second);  // its pending waits hold it until they have run
  kept_.erase(it);
  kept->gone = true;
  kept->timer.cancel();
  if (kept->starved) --starved_;
  if (kept->waiting) waiting_.erase(kept->serial);
  const auto owner = byOwner_.find(kept->owner);
  // An owner's entry exists while any of its sockets is kept, so this lookup needs no end check.
  owner->second.erase(kept->serial);
  Count(kept->owner, owner->second.size() + 1, owner->second.size());
  if (owner->second.empty()) byOwner_.erase(owner);
  --count_;
}

void TSilentSockets::CloseAll() {
  // Unlike Close, entries are not forgotten one by one; every index and counter is cleared at once
  // after the loop.
  for (const auto& [key, silent] : kept_) {
    silent->gone = true;
    silent->timer.cancel();
    boost::system::error_code ignored;
    silent->socket.close(ignored);
  }
  kept_.clear();
  byOwner_.clear();
  byCount_.clear();
  waiting_.clear();
  count_ = 0;
  starved_ = 0;
}

void TSilentSockets::Count(const std::string& owner, std::size_t before, std::size_t after) {
  if (before > 0) byCount_.erase({before, owner});
  if (after > 0) byCount_.emplace(after, owner);
}

const TSilentSockets::TSilent* TSilentSockets::NewestWaiting() const {
  // Serials rise with accept order, so the largest key is the socket that came last.
  return waiting_.empty() ? nullptr : waiting_.rbegin()->second;
}

bool TSilentSockets::HandOn(const TSilent& silent) {
  const auto it = kept_.find(&silent);
  if (it == kept_.end() || !it->second->waiting) return false;
  const std::shared_ptr<TSilent> kept = it->second;  // Spoke may close and forget it
  // A peer that left while its socket waited has left its first bytes behind, which would read as a
  // peer that spoke: a flood that goes away would then start a connection for each socket it left.
  pollfd ends{kept->socket.native_handle(), POLLRDHUP, 0};
  // A zero timeout only samples the state. A hang-up or error closes the socket instead of
  // offering it.
  if (::poll(&ends, 1, 0) == 1 && (ends.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    Close(*kept);
    return false;
  }
  kept->waiting = false;
  waiting_.erase(kept->serial);
  Spoke(kept);
  // Spoke may leave it waiting again (Later), hand it on, close it or start retries; only the
  // first case returns true.
  return kept->waiting;
}

std::size_t TSilentSockets::CountOf(const std::string& owner) const {
  const auto it = byOwner_.find(owner);
  return it == byOwner_.end() ? 0 : it->second.size();
}

const TSilentSockets::TSilent* TSilentSockets::OldestOf(const std::string& owner) const {
  const auto it = byOwner_.find(owner);
  return it == byOwner_.end() || it->second.empty() ? nullptr : it->second.begin()->second;
}

// byCount_ sorts by count and then by name, so the last pair is the owner holding the most
// sockets, with the greatest name among ties.
const std::string* TSilentSockets::Busiest() const { return byCount_.empty() ? nullptr : &byCount_.rbegin()->second; }

}  // namespace kestrane
