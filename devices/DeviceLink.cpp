#include "devices/DeviceLink.h"

#include <algorithm>
#include <cerrno>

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
  TDeviceReaderOptions options;
  options.readSize = static_cast<std::size_t>(receiveBufferSize);
  // The link's own events are looked up when they fire, so a handler may replace them at any time.
  reader_ = std::make_unique<TDeviceReader>(
      socket_.get(), gui_, options,
      [this] {
        if (const TLinkEvent event = onReadData_) event();
      },
      [this] {
        if (const TLinkEvent event = onClosed_) event();
      });
}

std::string TDeviceLink::ReadData() {
  if (!reader_) return {};
  const bool ended = reader_->Ended();  // read first: bytes taken after it are all there will be
  std::string text = repairer_.Feed(reader_->Take());
  if (ended) text += repairer_.Flush();
  return text;
}

int TDeviceLink::SendAll(std::string_view bytes) {
  if (!socket_) return EBADF;
  return WriteAll(socket_.get(), bytes, TWriteKind::Socket);
}

void TDeviceLink::Close() {
  reader_.reset();  // joins the reader before its descriptor goes
  socket_.Reset();
}

}  // namespace kestrane
