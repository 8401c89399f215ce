#pragma once
// The serial ports of this machine: the ttys the kernel lists under <sysfs>/class/tty that have a
// device behind them (for a UART of the serial core, one of a known type: not the empty legacy slots)
// and whose names are those of serial hardware (ttyS, ttyUSB, ttyACM, ttyAMA) or of RFCOMM serial
// links (rfcomm). Pseudo-terminals and consoles never are. Pages may name only these
// ports, so a page can neither write into the user's terminal nor into a file.
//
// Tests point the list at a sysfs tree of their own and add pseudo-terminals as extra paths.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

class TSerialPorts {
 public:
  // The machine's own ttys.
  TSerialPorts() = default;
  explicit TSerialPorts(std::filesystem::path sysfsRoot, std::vector<std::string> extraPaths = {})
      : sysfsRoot_(std::move(sysfsRoot)), extraPaths_(std::move(extraPaths)) {}

  // "/dev/" + name of every such tty present now, sorted, followed by the extra paths.
  std::vector<std::string> List() const;
  // The path is one List gives now.
  bool Lists(std::string_view path) const;
  // The path is one List could give, once the device is plugged in: "/dev/" followed by a serial
  // tty's name, or an extra path.
  bool MayList(std::string_view path) const;

 private:
  std::filesystem::path sysfsRoot_ = "/sys";
  std::vector<std::string> extraPaths_;
};

// A tty name that serial hardware or an RFCOMM link has: one of the prefixes followed by digits only.
bool IsSerialTtyName(std::string_view name);

// A printer port: /dev/lpN, /dev/usb/lpN or /dev/parportN.
bool IsPrinterPortPath(std::string_view path);

}  // namespace kestrane
