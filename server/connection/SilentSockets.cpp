#include "server/connection/SilentSockets.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace kestrane {

using tcp = boost::asio::ip::tcp;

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
  kept_.emplace(silent.get(), silent);
  auto& ofOwner = byOwner_[silent->owner];
  ofOwner.emplace(serial, silent.get());
  Count(silent->owner, ofOwner.size() - 1, ofOwner.size());
  ++count_;
  silent->timer.expires_after(limit_);
  silent->timer.async_wait([this, silent](const boost::system::error_code& error) {
    if (!error && !silent->gone) Close(*silent);  // it never said anything
  });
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
  silent->timer.cancel();
  if (spoke_(*silent)) return Forget(*silent);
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
  const auto owner = byOwner_.find(kept->owner);
  owner->second.erase(kept->serial);
  Count(kept->owner, owner->second.size() + 1, owner->second.size());
  if (owner->second.empty()) byOwner_.erase(owner);
  --count_;
}

void TSilentSockets::CloseAll() {
  for (const auto& [key, silent] : kept_) {
    silent->gone = true;
    silent->timer.cancel();
    boost::system::error_code ignored;
    silent->socket.close(ignored);
  }
  kept_.clear();
  byOwner_.clear();
  byCount_.clear();
  count_ = 0;
  starved_ = 0;
}

void TSilentSockets::Count(const std::string& owner, std::size_t before, std::size_t after) {
  if (before > 0) byCount_.erase({before, owner});
  if (after > 0) byCount_.emplace(after, owner);
}

std::size_t TSilentSockets::CountOf(const std::string& owner) const {
  const auto it = byOwner_.find(owner);
  return it == byOwner_.end() ? 0 : it->second.size();
}

const TSilentSockets::TSilent* TSilentSockets::OldestOf(const std::string& owner) const {
  const auto it = byOwner_.find(owner);
  return it == byOwner_.end() || it->second.empty() ? nullptr : it->second.begin()->second;
}

const std::string* TSilentSockets::Busiest() const { return byCount_.empty() ? nullptr : &byCount_.rbegin()->second; }

}  // namespace kestrane
