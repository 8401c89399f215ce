/*
 * Turns TSerialSettings into termios2 bits and opens a port through a fixed chain of checks: the
 * port list, lstat for a character device, open with O_NOFOLLOW, fstat and isatty on the
 * descriptor, flock, then TIOCEXCL, then Configure. A failed Configure closes the descriptor
 * again. OpenWithin repeats Open until the deadline, treating ENotSerialPort and ESerialRefused as
 * final and any other ESerialPort as worth waiting for. Write hands the bytes to WriteAll; the
 * modem lines go through TIOCM ioctls and report EBADF when the port is closed.
 */
#include "devices/SerialPort.h"

// The kernel's termios2 (any baud rate through BOTHER) cannot be combined with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "devices/SocketIo.h"

namespace kestrane {

namespace {

// A value outside the enum falls out of the switch and gets CS8, the same as db8bits.
tcflag_t DataBitsFlag(TDataBits bits) {
  switch (bits) {
    case TDataBits::db7bits: return CS7;
    case TDataBits::db6bits: return CS6;
    case TDataBits::db5bits: return CS5;
    case TDataBits::db8bits: break;
  }
  return CS8;
}

tcflag_t ParityFlags(TParity parity) {
  switch (parity) {
    case TParity::pOdd: return PARENB | PARODD;
    case TParity::pEven: return PARENB;
    // CMSPAR makes the parity bit fixed: with PARODD it is always 1 (mark), without it always 0
    // (space).
    case TParity::pMark: return PARENB | CMSPAR | PARODD;
    case TParity::pSpace: return PARENB | CMSPAR;
    case TParity::pNone: break;
  }
  return 0;
}

}  // namespace

std::uint32_t SerialControlFlags(const TSerialSettings& settings) {
  tcflag_t flags = DataBitsFlag(settings.dataBits) | ParityFlags(settings.parity);
  // sbOneAndHalf and sbTwo both set CSTOPB.
  if (settings.stopBits != TStopBits::sbOne) flags |= CSTOPB;
  if (settings.flowControl == TFlowControl::fcHardware) flags |= CRTSCTS;
  return flags;
}

void TSerialPort::Open() {
  Close();
  const std::string& path = settings_.device;
  const auto notSerial = [&] { return ENotSerialPort(fmt::format("{} is not a serial port", path)); };
  // A path the list refuses is final; one it allows but does not show now is reported as not
  // connected, which OpenWithin waits on.
  if (!ports_.MayList(path)) throw notSerial();
  if (!ports_.Lists(path)) throw ESerialPort(fmt::format("The serial port {} is not connected", path));
  // A regular file or another kind of node is refused before it is even opened.
  // A link is not followed: the port named is the port opened.
  struct stat info {};
  // A failed lstat, such as a missing path, is not treated as an error here; the open below
  // reports it.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) throw notSerial();

  // O_NONBLOCK keeps the open from waiting on the line and leaves the descriptor non-blocking for
  // a reader; O_NOFOLLOW makes a symbolic link fail with ELOOP.
  TUniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP) throw notSerial();
    const std::string message = fmt::format("Could not open the serial port {}: {}", path, std::strerror(error));
    // Refusals become ESerialRefused, which OpenWithin rethrows instead of retrying.
    if (error == EACCES || error == EPERM) throw ESerialRefused(message, std::strerror(error));
    throw ESerialPort(message);
  }
  // What was opened counts, not what the path named a moment earlier.
  if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode) || ::isatty(fd.get()) == 0) throw notSerial();
  // LOCK_NB fails at once when another program holds the lock, so OpenWithin can pause and try
  // again.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    throw ESerialPort(fmt::format("The serial port {} is in use", path));
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) {
    throw ESerialPort(fmt::format("Could not open the serial port {}: {}", path, std::strerror(errno)));
  }
  // Configure works on fd_, so the descriptor is stored first and closed again if Configure
  // throws.
  fd_ = std::move(fd);
  try {
    Configure();
  } catch (...) {
    Close();
    throw;
  }
}

bool TSerialPort::OpenWithin(std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      Open();
      return true;
    } catch (const ENotSerialPort&) {
      throw;
    } catch (const ESerialRefused&) {
      throw;
    } catch (const ESerialPort& failure) {
      // Kept so that a caller told false can show why the last attempt failed.
      lastError_ = failure.what();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The last sleep is cut to what is left: with a 250 ms pause and 100 ms left it sleeps 100 ms,
    // so one attempt still runs at the deadline before false is returned.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
}

void TSerialPort::Configure() {
  termios2 tio{};
  if (::ioctl(fd_.get(), TCGETS2, &tio) != 0) {
    throw ESerialPort(fmt::format("Could not read the settings of {}: {}", settings_.device, std::strerror(errno)));
  }
  // Raw: bytes pass both ways unchanged, no echo, no line editing, no signals.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Both the output and input baud fields (the input one shifted by IBSHIFT) are cleared so that
  // BOTHER can ask for the exact rate in c_ispeed and c_ospeed.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CREAD | CLOCAL | SerialControlFlags(settings_);
  if (settings_.flowControl == TFlowControl::fcXonXoff) tio.c_iflag |= IXON | IXOFF;
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = settings_.baudRate;
  tio.c_ospeed = settings_.baudRate;
  // A blocking read would wait for at least one byte, with no timer between bytes.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd_.get(), TCSETS2, &tio) != 0) {
    throw ESerialPort(fmt::format("The serial port {} refused its settings: {}", settings_.device, std::strerror(errno)));
  }
}

void TSerialPort::Write(std::string_view bytes, const std::stop_token& stop) {
  if (!fd_) throw ESerialPort("The serial port is not open");
  if (const int error = WriteAll(fd_.get(), bytes, TWriteKind::Device, kWriteStallLimit, stop)) {
    throw ESerialPort(fmt::format("Could not write to the serial port {}: {}", settings_.device, std::strerror(error)));
  }
}

void TSerialPort::SetModemLine(int line, bool on) {
  // TIOCMBIS sets the given line bits and TIOCMBIC clears them; a closed port is reported as
  // EBADF.
  if (!fd_ || ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
    throw ESerialPort(fmt::format("Could not set a modem line of {}: {}", settings_.device,
                                  std::strerror(fd_ ? errno : EBADF)));
  }
}

int TSerialPort::ModemLines() {
  int lines = 0;
  if (!fd_ || ::ioctl(fd_.get(), TIOCMGET, &lines) != 0) {
    throw ESerialPort(fmt::format("Could not read the modem lines of {}: {}", settings_.device,
                                  std::strerror(fd_ ? errno : EBADF)));
  }
  return lines;
}

void TSerialPort::SetRts(bool on) { SetModemLine(TIOCM_RTS, on); }
void TSerialPort::SetDtr(bool on) { SetModemLine(TIOCM_DTR, on); }
bool TSerialPort::Cts() { return (ModemLines() & TIOCM_CTS) != 0; }
bool TSerialPort::Dsr() { return (ModemLines() & TIOCM_DSR) != 0; }

}  // namespace kestrane
