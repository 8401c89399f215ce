/*
 * Converts Bluetooth addresses between six-group text and a 48-bit number, and opens RFCOMM
 * sockets. TBTDevice::Connect parses the stored address, checks the channel and calls its
 * connector. It turns any failed step into EDeviceLink, naming the step and its error number. Open
 * closes any old descriptor and then adopts the new one.
 */
#include "devices/Bluetooth.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>

#include "devices/SocketIo.h"

namespace kestrane {

namespace {

// One group of hexadecimal digits, at most 255; -1 when it is not one.
int ParseGroup(std::string_view digits) {
  if (digits.empty()) return -1;
  int value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
    // Checked after each digit, so "100" fails at its third digit and long input cannot overflow.
    if (value > 255) return -1;
  }
  return value;
}

}  // namespace

std::string FormatBluetoothAddress(std::uint64_t address) {
  std::string text;
  for (int shift = 40; shift >= 0; shift -= 8) {
    if (!text.empty()) text += ':';
    // The most significant group comes first: 0x001A7DDA7113 gives "00:1A:7D:DA:71:13".
    text += fmt::format("{:02X}", (address >> shift) & 0xFF);
  }
  return text;
}

std::uint64_t ParseBluetoothAddress(std::string_view text) {
  std::uint64_t address = 0;
  for (int group = 1; group <= 6; ++group) {
    std::string_view digits = text;
    // Groups one to five end at a colon; the sixth is all that remains, so a seventh group or a
    // trailing colon makes it invalid.
    if (group < 6) {
      const auto colon = text.find(':');
      if (colon == std::string_view::npos) return 0;
      digits = text.substr(0, colon);
      text.remove_prefix(colon + 1);
    }
    const int value = ParseGroup(digits);
    // Every failure gives 0, which Connect rejects as an invalid address.
    if (value < 0) return 0;
    address = (address << 8) | static_cast<std::uint64_t>(value);
  }
  return address;
}

TRfcommConnection ConnectRfcomm(std::uint64_t address, int channel, std::chrono::milliseconds limit,
                                const std::stop_token& stop) {
  TRfcommConnection result;
  TUniqueFd socket(::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM));
  if (!socket) {
    result.failedStep = "Socket";
    result.error = errno;
    return result;
  }
  sockaddr_rc target{};
  target.rc_family = AF_BLUETOOTH;
  // The address is stored in reverse byte order: 0x001A7DDA7113 puts 0x13 in b[0] and 0x00 in
  // b[5].
  for (int i = 0; i < 6; ++i) target.rc_bdaddr.b[i] = static_cast<std::uint8_t>(address >> (8 * i));  // least significant first
  target.rc_channel = static_cast<std::uint8_t>(channel);
  if (const int error = ConnectWithin(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target, limit, stop)) {
    result.failedStep = "Connect";
    result.error = error;
    return result;
  }
  // On the failure returns above, the TUniqueFd closes the socket; only here is it handed out.
  result.socket = std::move(socket);
  return result;
}

void TBTDevice::Open() {
  Close();
  Adopt(Connect());
}

TUniqueFd TBTDevice::Connect(const std::stop_token& stop) const {
  const std::uint64_t device = ParseBluetoothAddress(address_);
  if (device == 0) throw EDeviceLink(fmt::format("Invalid Address `{}` Channel `{}`", address_, channel_));
  TRfcommConnection connection;
  // A channel out of range never reaches the connector and is reported like a failed connect.
  if (channel_ < 1 || channel_ > kMaxRfcommChannel) {
    connection.failedStep = "Connect";  // what the kernel would answer for a channel RFCOMM does not have
    connection.error = EINVAL;
  } else {
    connection = connector_(device, channel_, ConnectLimit(timeout_), stop);
  }
  if (!connection.socket) {
    throw EDeviceLink(fmt::format("Could not connect to `{}` Channel `{}` - Error at {}: {}", address_, channel_,
                                  connection.failedStep, connection.error));
  }
  return std::move(connection.socket);
}

int TBTDevice::SendBytes(std::string_view bytes, const std::stop_token& stop) {
  if (!IsOpen()) throw EDeviceLink("Bluetooth comm is not open.");
  // A nonzero result from SendAll is an error code, which goes into the message.
  if (const int error = SendAll(bytes, stop)) throw EDeviceLink(fmt::format("Error at Send: {}", error));
  return 0;
}

}  // namespace kestrane
