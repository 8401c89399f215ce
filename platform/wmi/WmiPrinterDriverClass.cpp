// Win32_PrinterDriver over the drivers (makes and models) of the spooler's queues.

#include <sys/utsname.h>

#include <algorithm>
#include <array>

#include "core/HostInfo.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerPrinters.h"
#include "platform/wmi/WmiClass.h"

namespace kestrane {

namespace {

// There are no driver models on Linux: every driver reports version 0, as the driver-version look-up
// does, so raw data-type detection always picks "RAW".
constexpr int kDriverVersion = 0;

// For example, "Linux x86_64". When uname fails, the result is plain "Linux".
std::string Platform() {
  utsname names{};
  return uname(&names) == 0 ? std::string("Linux ") + names.machine : std::string("Linux");
}

// One row per distinct make-and-model text.
class TDriverRow : public IWmiRow {
 public:
  explicit TDriverRow(std::string driver) : driver_(std::move(driver)) {}
  TWmiValue Value(std::string_view property) override;
  const std::string& Driver() const { return driver_; }

 private:
  std::string driver_;
};

using TDriverProperty = TWmiProperty<TDriverRow>;

// "driver,version,platform", the name every driver has always been listed under.
TWmiValue DriverName(TDriverRow& row) { return row.Driver() + "," + std::to_string(kDriverVersion) + "," + Platform(); }

// Caption, Description and Name all report the driver, version and platform joined by commas, such
// as "Model X,0,Linux x86_64".
constexpr std::array<TDriverProperty, 22> kDriverProperties = {{
    {"Caption", DriverName},
    {"ConfigFile"},
    {"CreationClassName", [](TDriverRow&) { return TWmiValue("Win32_PrinterDriver"); }},
    {"DataFile"},
    {"DefaultDataType"},
    {"DependentFiles"},
    {"Description", DriverName},
    {"DriverPath"},
    {"FilePath"},
    {"HelpFile"},
    {"InfName"},
    {"InstallDate"},
    {"MonitorName"},
    {"Name", DriverName},
    {"OEMUrl"},
    {"Started"},
    {"StartMode"},
    {"Status"},
    {"SupportedPlatform", [](TDriverRow&) { return TWmiValue(Platform()); }},
    {"SystemCreationClassName", [](TDriverRow&) { return TWmiValue("Win32_ComputerSystem"); }},
    {"SystemName", [](TDriverRow&) { return TWmiValue(GetHostComputerName()); }},
    {"Version", [](TDriverRow&) { return TWmiValue(kDriverVersion); }},
}};

TWmiValue TDriverRow::Value(std::string_view property) { return WmiRowValue<TDriverRow>(kDriverProperties, *this, property); }

bool KnowsDriverProperty(std::string_view property) { return FindWmiProperty<TDriverRow>(kDriverProperties, property) != nullptr; }

// Collects distinct non-empty makes and models in the order the queues come. Queues with A, B and
// A give two rows, A then B. The search is linear, so the cost grows with the square of the number
// of queues.
TWmiRows DriverRows(TCupsConnection& connection) {
  std::vector<std::string> drivers;
  for (const TSpoolerPrinter& printer : EnumSpoolerPrinters(connection, false))
    if (!printer.MakeAndModel.empty() &&
        std::find(drivers.begin(), drivers.end(), printer.MakeAndModel) == drivers.end())
      drivers.push_back(printer.MakeAndModel);
  TWmiRows rows;
  for (std::string& driver : drivers) rows.push_back(std::make_unique<TDriverRow>(std::move(driver)));
  return rows;
}

}  // namespace

const TWmiClass& Win32PrinterDriverClass() {
  // Built on the first call and shared by reference afterwards.
  static const TWmiClass c{"Win32_PrinterDriver", KnowsDriverProperty, DriverRows};
  return c;
}

}  // namespace kestrane
