/*
 * Builds the description a printer change event carries from the spooler's current record of one
 * queue, with its text fields, the status as joined names plus its low 16 bits, and one flag per
 * attribute bit.
 */
#include "printing/watchers/PrinterChangeInfo.h"

#include <fmt/format.h>

#include <cstdint>

#include "platform/cups/PrinterStatusBits.h"
#include "printing/queries/PrinterStatusNames.h"

namespace kestrane {

TExtendedInfoPrinter DescribeChangedPrinter(const TSpoolerPrinter& printer) {
  using namespace printer_attribute;
  const std::uint32_t attributes = PrinterAttributeBits(printer);
  const std::uint32_t status = PrinterStatusBits(printer);
  auto text = [](const std::string& value) { return TNullableString::CreateValue(value); };
  // Each flag is always present, true or false, tested against the attribute bits rather than the
  // status bits.
  auto flag = [&](std::uint32_t bit) { return TNullableBoolean::CreateValue((attributes & bit) != 0); };

  TExtendedInfoPrinter d;
  d.Name = text(printer.Name);
  d.DriverName = text(printer.MakeAndModel);
  d.Comment = text(printer.Info);
  d.Location = text(printer.Location);
  d.PortName = text(printer.DeviceUri);
  // ShareName is set only for a shared queue, to the queue's own name; otherwise it stays absent.
  if (printer.Shared) d.ShareName = text(printer.Name);
  d.Attributes = TNullableLongWord::CreateValue(attributes);
  d.JobCountSinceLastReset = TNullableLongWord::CreateValue(static_cast<std::uint32_t>(printer.JobCount));
  // With no status names this gives an empty string, which is still a present value.
  d.Status = text(fmt::format("{}", fmt::join(PrinterStatusNames(status), ",")));
  // Only the low 16 bits fit the word field, so a status of 0x00010002 is reported here as 0x0002.
  d.PrinterStatus = TNullableWord::CreateValue(static_cast<std::uint16_t>(status & 0xFFFF));
  // Working offline is an attribute of the queue; the status bit of the same value means "printing".
  d.WorkOffline = flag(WORK_OFFLINE);
  d.Shared = flag(SHARED);
  d.RawOnly = flag(RAW_ONLY);
  d.Queued = flag(QUEUED);
  d.Network = flag(NETWORK);
  d.Local = flag(LOCAL);
  d.KeepPrintedJobs = flag(KEEPPRINTEDJOBS);
  d.Hidden = flag(HIDDEN);
  return d;
}

}  // namespace kestrane
