#include "devices/DeviceLink.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "devices/SocketIo.h"

namespace kestrane {

int ClampReceiveBufferSize(std::int64_t requested, int fallback) {
  if (requested <= 0) return fallback;
  return static_cast<int>(std::min<std::int64_t>(requested, kMaxReceiveBufferSize));
}

int ClampTimeout(std::int64_t requested) {
  return static_cast<int>(std::clamp<std::int64_t>(requested, -1, kMaxReaderTimeout));
}

TDeviceLink::~TDeviceLink() { Close(); }

void TDeviceLink::Attach(TUniqueFd socket, int receiveBufferSize) {
  Close();
  socket_ = std::move(socket);
  repairer_ = TUtf8Repairer();
  tail_.clear();
  TDeviceReaderOptions options;
  options.readSize = static_cast<std::size_t>(receiveBufferSize);
  // The link's own events are looked up when they fire, so a handler may replace them at any time.
  reader_ = std::make_unique<TDeviceReader>(
      socket_.get(), gui_, options,
      [this] {
        if (const TLinkEvent event = onReadData_) event();
      },
      [this] { RaiseClosed(); });
}

std::string TDeviceLink::ReadData() {
  std::string text = std::exchange(tail_, {});
  if (!reader_) return text;
  const bool ended = reader_->Ended();  // read first: bytes taken after it are all there will be
  text += repairer_.Feed(reader_->Take());
  if (ended) text += repairer_.Flush();
  return text;
}

void TDeviceLink::RaiseClosed() {
  // The start of a character that the peer never finished is still held; the user hears of it
  // (as U+FFFD) before hearing of the close.
  tail_ += repairer_.Feed(reader_->Take());
  tail_ += repairer_.Flush();
  if (!tail_.empty()) {
    // The handler may close or even destroy the link while it reads.
    const std::weak_ptr<int> alive = lifetime_;
    if (const TLinkEvent event = onReadData_) event();
    if (alive.expired() || !reader_) return;
  }
  if (const TLinkEvent event = onClosed_) event();
}

int TDeviceLink::SendAll(std::string_view bytes, const std::stop_token& stop) {
  if (!socket_) return EBADF;
  return WriteAll(socket_.get(), bytes, TWriteKind::Socket, kWriteStallLimit, stop);
}

void TDeviceLink::Close() {
  reader_.reset();  // joins the reader before its descriptor goes
  socket_.Reset();
}

}  // namespace kestrane
