#include "printing/targets/ParallelPrinter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/UniqueFd.h"
#include "devices/SerialPorts.h"
#include "devices/SocketIo.h"
#include "printing/documents/JobFileInfo.h"
#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {

TParallelPrinter::TParallelPrinter(const Json& printer, std::vector<std::string> extraPorts)
    : port_(JsonString(printer, "port")), extraPorts_(std::move(extraPorts)) {
  if (port_.empty()) throw Exception("ParallelPrinter: Port Name is required");
}

void TParallelPrinter::Print(TJobFileInfo& description, TPrinter&) {
  name_ = port_;
  TTargetFile file(description, kPortChunkSize);
  const bool printerPort = IsPrinterPortPath(port_) ||
                           std::find(extraPorts_.begin(), extraPorts_.end(), port_) != extraPorts_.end();
  if (!printerPort) throw Exception(fmt::format("Could not print to port \"{}\"", port_));

  // Never created, never truncated, and not blocking on a FIFO that has no reader; whether the path
  // is a device is asked of the opened descriptor, so it cannot be swapped after the check.
  TUniqueFd port(::open(port_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!port || ::fstat(port.get(), &status) != 0 || !S_ISCHR(status.st_mode))
    throw Exception(fmt::format("Could not print to port \"{}\"", port_));
  // Writes then wait for the printer, as a port's writes always have: some port drivers cannot be
  // polled, and a non-blocking write to them would spin while the printer is busy.
  const int flags = ::fcntl(port.get(), F_GETFL);
  if (flags < 0 || ::fcntl(port.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw Exception(fmt::format("Could not print to port \"{}\"", port_));

  // A chunk the port does not take whole fails the job: a printout with a hole in it is no success.
  file.SendCopies(copies_, [&](std::string_view chunk) {
    if (const int error = WriteAll(port.get(), chunk, TWriteKind::Device, kWriteStallLimit, description.stop))
      throw Exception(fmt::format("Could not print to port \"{}\" - Error: {}", port_, error));
  });
}

}  // namespace kestrane
