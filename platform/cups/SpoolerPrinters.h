#pragma once
// The spooler's printer list and the description of one printer, read from cupsd's own attributes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

class TCupsConnection;

struct TSpoolerPrinter {
  std::string Name;
  int State = 0;  // printer-state: 3 idle, 4 processing, 5 stopped
  std::vector<std::string> StateReasons;
  int JobCount = 0;
  std::string DeviceUri;
  std::string MakeAndModel;
  std::string Info;
  std::string Location;
  std::uint32_t Type = 0;  // printer-type bits
  bool Accepting = true;
  bool Shared = false;
  bool Remote = false;
  bool Fax = false;
  bool IsDefault = false;
};

// What the spooler accepts as a queue name: 1 to 127 printable characters without space, "/", "\\",
// "#", "?" or quotes.
bool IsQueueName(const std::string& name);

// Remote and discovered queues are the "connections" a local-only listing leaves out.
bool IsLocalPrinterType(std::uint32_t type);

// The default the user chose, which needs no request: LPDEST, then PRINTER, then lpoptions; empty
// when the user chose none.
std::string UserDefaultPrinterName();

// The default destination: LPDEST, then PRINTER, then "Default" of ~/.cups/lpoptions, then the
// server's default; empty when there is none.
std::string DefaultPrinterName(TCupsConnection& connection);

// Every queue, the default printer first and the rest in the spooler's order.
std::vector<TSpoolerPrinter> EnumSpoolerPrinters(TCupsConnection& connection, bool localOnly);

// The description of one queue; nothing when the spooler does not know it.
std::optional<TSpoolerPrinter> GetSpoolerPrinter(TCupsConnection& connection, const std::string& name);

// The driver's manufacturer: the PPD's *Manufacturer line, else the make and model.
std::string DriverManufacturer(TCupsConnection& connection, const std::string& name);

// The queue's PPD text, empty for a queue without one.
std::string FetchPpd(TCupsConnection& connection, const std::string& name);

}  // namespace kestrane
