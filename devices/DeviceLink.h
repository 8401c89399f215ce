#pragma once
// What the TCP and Bluetooth links share once connected: the socket, its reader, the UTF-8 repair of
// what pages are sent, and the events on the GUI thread. Open, Send, ReadData and Close belong to the
// GUI thread, where the events also run.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/GuiBridge.h"
#include "core/UniqueFd.h"
#include "core/Utf8.h"
#include "devices/DeviceReader.h"

namespace kestrane {

// A link that could not connect or send; the message is the text the page sees.
class EDeviceLink : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr int kMaxReceiveBufferSize = 1024 * 1024;
inline constexpr int kMaxReaderTimeout = 60000;

// A page's receive buffer size: not set (0 or less) gives the link's default, more than 1 MiB gives 1 MiB.
int ClampReceiveBufferSize(std::int64_t requested, int fallback);
// A page's time-out in milliseconds: -1 (no limit of its own) or 0 to 60000; anything below -1 is -1.
int ClampTimeout(std::int64_t requested);

class TDeviceLink {
 public:
  explicit TDeviceLink(IGuiBridge& gui) : gui_(gui) {}
  virtual ~TDeviceLink();
  TDeviceLink(const TDeviceLink&) = delete;
  TDeviceLink& operator=(const TDeviceLink&) = delete;

  // Raised when bytes have arrived; fetch them with ReadData.
  void SetOnReadData(TLinkEvent event) { onReadData_ = std::move(event); }
  // Raised once when the peer closed the connection or reading failed; nothing more will arrive.
  void SetOnClosed(TLinkEvent event) { onClosed_ = std::move(event); }

  bool IsOpen() const { return static_cast<bool>(socket_); }
  // Everything received so far as valid UTF-8 (an incomplete sequence at the end waits for its rest,
  // or becomes U+FFFD once the peer has closed); the buffer is emptied.
  std::string ReadData();
  // Stops the reader and closes the socket. Events still queued reach nobody.
  void Close();

 protected:
  // Starts reading a connected socket.
  void Attach(TUniqueFd socket, int receiveBufferSize);
  // 0 when every byte was sent, else the errno; EBADF when the link is not open, ECANCELED when
  // `stop` was asked to stop while the device took no more.
  int SendAll(std::string_view bytes, const std::stop_token& stop = {});

 private:
  void RaiseClosed();

  IGuiBridge& gui_;
  TLinkEvent onReadData_;
  TLinkEvent onClosed_;
  TUniqueFd socket_;
  std::unique_ptr<TDeviceReader> reader_;
  TUtf8Repairer repairer_;
  std::string tail_;  // repaired text of a closed link not fetched yet
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // expires with the link
};

}  // namespace kestrane
