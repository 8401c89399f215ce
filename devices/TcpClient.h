#pragma once
// A small TCP client for the tcp device session: connect to an address and port within a time-out,
// send text, and hear on the GUI thread when bytes have arrived.
//
// Error codes are errno values (ECONNREFUSED 111, ETIMEDOUT 110, ...), not Winsock numbers; a name
// that does not resolve gives the negative getaddrinfo code.

#include <stop_token>
#include <string>
#include <string_view>

#include "devices/DeviceLink.h"

namespace kestrane {

inline constexpr int kTcpReceiveBufferSize = 8192;

class TTcpClient : public TDeviceLink {
 public:
  explicit TTcpClient(IGuiBridge& gui) : TDeviceLink(gui) {}

  const std::string& Address() const { return address_; }
  void SetAddress(std::string address) { address_ = std::move(address); }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  // Connect time-out in milliseconds; 0 or less, or more than 60 s, gives 60 s.
  int Timeout() const { return timeout_; }
  void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
  // Largest single read; not set gives 8192 bytes, at most 1 MiB.
  int ReceiveBufferSize() const { return receiveBufferSize_; }
  void SetReceiveBufferSize(int bytes) { receiveBufferSize_ = bytes; }

  // Connects and starts reading. Fails with "Could not connect to `address:port` - Error: code".
  void Open();
  // The two halves of Open: the connect, which touches nothing of the link and may run on any thread,
  // and the start of reading the connected socket (GUI thread).
  // The connect gives up once `stop` is asked to stop.
  static TUniqueFd Connect(const std::string& address, int port, int timeout, const std::stop_token& stop = {});
  void Adopt(TUniqueFd socket);
  // Sends every byte; 0 on success, else the errno (never raises).
  int Send(std::string_view bytes, const std::stop_token& stop = {}) { return SendAll(bytes, stop); }

 private:
  std::string address_;
  int port_ = 0;
  int timeout_ = 0;
  int receiveBufferSize_ = 0;
};

}  // namespace kestrane
