#pragma once
// A Bluetooth RFCOMM link: connect to a device's channel, send text or bytes, and hear on the GUI
// thread when bytes have arrived. Error codes in the texts are errno values (EAFNOSUPPORT 97 when the
// kernel has no Bluetooth), not Winsock numbers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "devices/DeviceLink.h"

namespace kestrane {

inline constexpr int kBluetoothReceiveBufferSize = 1024;
inline constexpr int kMaxRfcommChannel = 30;

// Six two-digit upper-case hexadecimal groups, most significant byte first: AB:CD:EF:12:34:56.
std::string FormatBluetoothAddress(std::uint64_t address);
// The 48-bit address of such a text (either case); 0 when the text is not one.
std::uint64_t ParseBluetoothAddress(std::string_view text);

// A connected RFCOMM socket, or the step that failed ("Socket" or "Connect") with its errno.
struct TRfcommConnection {
  TUniqueFd socket;
  std::string failedStep;
  int error = 0;
};
// A connect gives up (ECANCELED) once `stop` is asked to stop.
using TRfcommConnector = std::function<TRfcommConnection(std::uint64_t address, int channel,
                                                         std::chrono::milliseconds limit, const std::stop_token& stop)>;
// The kernel's RFCOMM sockets.
TRfcommConnection ConnectRfcomm(std::uint64_t address, int channel, std::chrono::milliseconds limit,
                                const std::stop_token& stop);

class TBTDevice : public TDeviceLink {
 public:
  explicit TBTDevice(IGuiBridge& gui, TRfcommConnector connector = ConnectRfcomm)
      : TDeviceLink(gui), connector_(std::move(connector)) {}

  const std::string& Address() const { return address_; }
  void SetAddress(std::string address) { address_ = std::move(address); }
  int Channel() const { return channel_; }
  void SetChannel(int channel) { channel_ = channel; }
  // Connect time-out in milliseconds, kept to -1 .. 60000; -1 and 0 give the 60 s bound. The reader no
  // longer waits in slices: it wakes for data or for Close.
  int Timeout() const { return timeout_; }
  void SetTimeout(std::int64_t milliseconds) { timeout_ = ClampTimeout(milliseconds); }
  // Largest single read; not set gives 1024 bytes, at most 1 MiB.
  int ReceiveBufferSize() const { return receiveBufferSize_; }
  void SetReceiveBufferSize(std::int64_t bytes) {
    receiveBufferSize_ = ClampReceiveBufferSize(bytes, kBluetoothReceiveBufferSize);
  }

  // Fails with "Invalid Address `a` Channel `c`" before connecting when the address does not parse,
  // else with "Could not connect to `a` Channel `c` - Error at Socket|Connect: code".
  void Open();
  // The two halves of Open: the connect, which reads only the link's settings and may run on any
  // thread while nothing else touches the link, and the start of reading the socket (GUI thread).
  // The connect gives up once `stop` is asked to stop.
  TUniqueFd Connect(const std::stop_token& stop = {}) const;
  void Adopt(TUniqueFd socket) { Attach(std::move(socket), receiveBufferSize_); }
  // The text's bytes (UTF-8) as SendBytes sends them.
  int Send(std::string_view text, const std::stop_token& stop = {}) { return SendBytes(text, stop); }
  // Sends every byte and returns 0; fails with "Bluetooth comm is not open." or "Error at Send: code".
  int SendBytes(std::string_view bytes, const std::stop_token& stop = {});

 private:
  TRfcommConnector connector_;
  std::string address_;
  int channel_ = 0;
  int timeout_ = 0;
  int receiveBufferSize_ = kBluetoothReceiveBufferSize;
};

}  // namespace kestrane
