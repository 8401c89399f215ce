#include "server/connection/SilentSockets.h"

#include <sys/socket.h>

#include <algorithm>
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

TSilentSockets::TSilentSockets(std::chrono::seconds limit, std::chrono::milliseconds retry, TSpoke spoke)
    : limit_(limit), retry_(retry), spoke_(std::move(spoke)) {}

TSilentSockets::~TSilentSockets() { CloseAll(); }

void TSilentSockets::Park(tcp::socket socket, std::uint64_t serial) {
  auto silent = std::make_shared<TSilent>(std::move(socket), serial);
  waiting_.push_back(silent);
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
  const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& entry) { return entry.get() == &silent; });
  if (it == waiting_.end()) return;
  boost::system::error_code ignored;
  (*it)->socket.close(ignored);
  Forget(silent);
}

void TSilentSockets::Forget(const TSilent& silent) {
  const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& entry) { return entry.get() == &silent; });
  if (it == waiting_.end()) return;
  (*it)->gone = true;
  (*it)->timer.cancel();
  if ((*it)->starved) --starved_;
  waiting_.erase(it);  // its pending waits hold it until they have run
  --count_;
}

void TSilentSockets::CloseAll() {
  for (const auto& silent : waiting_) {
    silent->gone = true;
    silent->timer.cancel();
    boost::system::error_code ignored;
    silent->socket.close(ignored);
  }
  waiting_.clear();
  count_ = 0;
  starved_ = 0;
}

}  // namespace kestrane
