#pragma once
// A serial port over termios: raw bytes, 5 to 8 data bits, parity including mark and space, stop bits,
// RTS/CTS or XON/XOFF flow control and any baud rate. A port is opened only when the serial-port list
// names it and the path is a tty, and only when no other program holds it (flock, then TIOCEXCL for
// programs that do not lock).
// Used by the serial session and the serial printer target; the fd can be read with TDeviceReader.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/Exceptions.h"
#include "core/UniqueFd.h"
#include "devices/SerialPorts.h"

namespace kestrane {

// The codes pages send are these ordinals.
enum class TDataBits { db8bits, db7bits, db6bits, db5bits };
enum class TParity { pNone, pOdd, pEven, pMark, pSpace };
// 1.5 stop bits is what a UART makes of two stop bits with 5 data bits; termios has no other way to
// ask for it, so sbOneAndHalf and sbTwo set the same flag.
enum class TStopBits { sbOne, sbOneAndHalf, sbTwo };
// fcNoLineControl: no flow control, and the session leaves the modem lines alone.
enum class TFlowControl { fcNone, fcXonXoff, fcHardware, fcNoLineControl };

struct TSerialSettings {
  std::string device;
  std::uint32_t baudRate = 9600;
  TDataBits dataBits = TDataBits::db8bits;
  TParity parity = TParity::pNone;
  TStopBits stopBits = TStopBits::sbOne;
  TFlowControl flowControl = TFlowControl::fcNone;
};

class ESerialPort : public Exception {
 public:
  using Exception::Exception;
};
// The path exists but is no serial port; waiting will not change that.
class ENotSerialPort : public ESerialPort {
 public:
  using ESerialPort::ESerialPort;
};

// The port exists but this user may not open it (its mode, group or a security policy); waiting will not
// change that either.
class ESerialRefused : public ESerialPort {
 public:
  ESerialRefused(const std::string& message, std::string cause) : ESerialPort(message), cause_(std::move(cause)) {}
  // The system's words for the refusal, such as "Permission denied".
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The termios c_cflag bits of the line settings: data bits, parity, stop bits, RTS/CTS.
std::uint32_t SerialControlFlags(const TSerialSettings& settings);

inline constexpr std::chrono::milliseconds kSerialOpenLimit{180000};
inline constexpr std::chrono::milliseconds kSerialOpenPause{250};

class TSerialPort {
 public:
  TSerialPort(TSerialSettings settings, TSerialPorts ports)
      : settings_(std::move(settings)), ports_(std::move(ports)) {}
  // The modem lines are virtual so that a session can be tried against a port that has them: a
  // pseudo-terminal has none.
  virtual ~TSerialPort() = default;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  const TSerialSettings& Settings() const { return settings_; }

  // One attempt. Throws ENotSerialPort for a path that the list could never name, that is no tty or
  // is a symbolic link (before anything is written to it), ESerialRefused when the user may not open
  // it, and ESerialPort when the port is not plugged in, busy or refuses the settings.
  void Open();
  // Attempts until one succeeds or `limit` has passed, pausing between them so that a port held by
  // another program, or not plugged in yet, is waited for without spinning. False when the time is
  // up; ENotSerialPort and ESerialRefused are thrown at once.
  bool OpenWithin(std::chrono::milliseconds limit = kSerialOpenLimit,
                  std::chrono::milliseconds pause = kSerialOpenPause);
  bool IsOpen() const { return static_cast<bool>(fd_); }
  // The descriptor (non-blocking) for a reader; -1 when closed.
  int Fd() const { return fd_.get(); }
  // The message of the last failed attempt.
  const std::string& LastError() const { return lastError_; }

  // Writes every byte; throws ESerialPort when the port fails or takes nothing for 30 s.
  // Gives up (ECANCELED) once `stop` is asked to stop.
  void Write(std::string_view bytes, const std::stop_token& stop = {});
  virtual void SetRts(bool on);
  virtual void SetDtr(bool on);
  virtual bool Cts();
  virtual bool Dsr();

  void Close() { fd_.Reset(); }

 private:
  void Configure();
  void SetModemLine(int line, bool on);
  int ModemLines();

  TSerialSettings settings_;
  TSerialPorts ports_;
  TUniqueFd fd_;
  std::string lastError_;
};

}  // namespace kestrane
