#include "platform/cups/SpoolerPrinters.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/OptionFiles.h"
#include "platform/cups/PpdText.h"

namespace kestrane {

namespace {

const char* const DescriptionAttributes[] = {"printer-name",
                                             "printer-state",
                                             "printer-state-reasons",
                                             "queued-job-count",
                                             "device-uri",
                                             "printer-make-and-model",
                                             "printer-info",
                                             "printer-location",
                                             "printer-type",
                                             "printer-is-shared",
                                             "printer-is-accepting-jobs"};

// PPDs are small; anything beyond this is not a PPD we want to read into memory.
constexpr std::size_t MaxPpdSize = 4 * 1024 * 1024;

IppPtr WithDescriptionAttributes(IppPtr request) {
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(DescriptionAttributes)), nullptr, DescriptionAttributes);
  return request;
}

TSpoolerPrinter ReadPrinter(ipp_t* group) {
  TSpoolerPrinter printer;
  printer.Name = IppText(group, "printer-name");
  printer.State = IppInt(group, "printer-state");
  printer.StateReasons = IppTexts(group, "printer-state-reasons");
  printer.JobCount = IppInt(group, "queued-job-count");
  printer.DeviceUri = IppText(group, "device-uri");
  printer.MakeAndModel = IppText(group, "printer-make-and-model");
  printer.Info = IppText(group, "printer-info");
  printer.Location = IppText(group, "printer-location");
  printer.Type = static_cast<std::uint32_t>(IppInt(group, "printer-type"));
  printer.Accepting = IppInt(group, "printer-is-accepting-jobs", 1) != 0;
  printer.Shared = IppInt(group, "printer-is-shared", 0) != 0;
  printer.Remote = (printer.Type & CUPS_PRINTER_REMOTE) != 0;
  printer.Fax = (printer.Type & CUPS_PRINTER_FAX) != 0;
  return printer;
}

// Splits the response into one message per printer group, which the typed readers can then search.
std::vector<TSpoolerPrinter> ReadPrinters(ipp_t* response) {
  std::vector<TSpoolerPrinter> printers;
  IppPtr group;
  auto flush = [&] {
    if (group) printers.push_back(ReadPrinter(group.get()));
    group.reset();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) {
      flush();
      continue;
    }
    if (!group) group.reset(ippNew());
    ippCopyAttribute(group.get(), a, 0);
  }
  flush();
  std::erase_if(printers, [](const TSpoolerPrinter& p) { return p.Name.empty(); });
  return printers;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "Default name[/instance] options" of the user's lpoptions; instances are not queues of their own.
std::string LpoptionsDefault() {
  const std::optional<std::filesystem::path> path = UserOptionFile();
  if (!path) return "";
  std::ifstream file(*path);
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    if (line.size() > 8 && strncasecmp(line.c_str(), "Default ", 8) == 0) {
      std::string name = line.substr(8, line.find_first_of(" \t/\r", 8) - 8);
      if (!name.empty()) found = name;  // the last one wins, as with the spooler's tools
    }
  }
  return found;
}

std::string ServerDefault(TCupsConnection& connection) {
  IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT));
  const char* wanted = "printer-name";
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, &wanted);
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  return answer.Response && answer.Status <= IPP_STATUS_OK_CONFLICTING ? IppText(answer.Response.get(), "printer-name")
                                                                      : "";
}

}  // namespace

std::string UserDefaultPrinterName() {
  for (const char* variable : {"LPDEST", "PRINTER"}) {
    std::string name = EnvironmentValue(variable);
    // PRINTER=lp is the historic placeholder many shells export; it names no queue.
    if (name.empty() || (name == "lp" && std::string_view(variable) == "PRINTER")) continue;
    return name.substr(0, name.find('/'));
  }
  return LpoptionsDefault();
}

namespace {

// The spooler marks its own default in the printer type of each description it hands out, so a
// printer read from it needs no second request to tell whether it is the default.
bool IsDefaultPrinter(const TSpoolerPrinter& printer, const std::string& userDefault) {
  if (userDefault.empty()) return (printer.Type & CUPS_PRINTER_DEFAULT) != 0;
  return strcasecmp(printer.Name.c_str(), userDefault.c_str()) == 0;
}

}  // namespace

bool IsQueueName(const std::string& name) {
  if (name.empty() || name.size() > 127) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"') return false;
  return true;
}

bool IsLocalPrinterType(std::uint32_t type) { return (type & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED)) == 0; }

std::string DefaultPrinterName(TCupsConnection& connection) {
  std::string name = UserDefaultPrinterName();
  return name.empty() ? ServerDefault(connection) : name;
}

std::vector<TSpoolerPrinter> EnumSpoolerPrinters(TCupsConnection& connection, bool localOnly) {
  IppPtr request = WithDescriptionAttributes(IppPtr(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS)));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  // No queues at all is answered with not-found: an empty list, not a failure.
  if (!answer.Response || answer.Status > IPP_STATUS_OK_CONFLICTING) return {};
  std::vector<TSpoolerPrinter> printers = ReadPrinters(answer.Response.get());
  if (localOnly) std::erase_if(printers, [](const TSpoolerPrinter& p) { return !IsLocalPrinterType(p.Type); });

  const std::string userDefault = UserDefaultPrinterName();
  auto found = std::find_if(printers.begin(), printers.end(),
                            [&](const TSpoolerPrinter& p) { return IsDefaultPrinter(p, userDefault); });
  if (found != printers.end()) {
    found->IsDefault = true;
    std::rotate(printers.begin(), found, found + 1);
  }
  return printers;
}

std::optional<TSpoolerPrinter> GetSpoolerPrinter(TCupsConnection& connection, const std::string& name) {
  IppPtr request = WithDescriptionAttributes(NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name));
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (!answer.Response || answer.Status > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
  std::vector<TSpoolerPrinter> printers = ReadPrinters(answer.Response.get());
  if (printers.empty()) return std::nullopt;
  printers.front().IsDefault = IsDefaultPrinter(printers.front(), UserDefaultPrinterName());
  return printers.front();
}

std::string FetchPpd(TCupsConnection& connection, const std::string& name) {
  // The name becomes part of a resource path: only what a queue name may hold gets that far.
  if (!IsQueueName(name)) return "";
  // The spooler writes the PPD to a descriptor; an anonymous memory file keeps it off the disk.
  const int fd = memfd_create("kestrane-ppd", MFD_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  std::string resource = "/printers/" + name + ".ppd";
  if (cupsGetFd(connection.Http(), resource.c_str(), fd) == HTTP_STATUS_OK) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size > 0 && static_cast<std::size_t>(size) <= MaxPpdSize) {
      text.resize(static_cast<std::size_t>(size));
      if (pread(fd, text.data(), text.size(), 0) != size) text.clear();
    }
  }
  close(fd);
  return text;
}

std::string DriverManufacturer(TCupsConnection& connection, const std::string& name) {
  std::string manufacturer = PpdManufacturer(FetchPpd(connection, name));
  if (!manufacturer.empty()) return manufacturer;
  auto printer = GetSpoolerPrinter(connection, name);
  return printer ? printer->MakeAndModel : "";
}

}  // namespace kestrane
