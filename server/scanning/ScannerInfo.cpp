/*
 * Builds the information record a page gets for one scanner, and picks the feeder and duplex
 * source choices by case-insensitive substring matches on the device's source names. The scan job
 * uses the same helpers to choose its source and how many pictures it scans.
 */
#include "server/scanning/ScannerInfo.h"

#include <cmath>

#include "core/TextUtils.h"

namespace kestrane {

namespace {

bool Contains(const std::string& text, std::string_view part) { return LowerAscii(text).find(part) != std::string::npos; }

Json Resolutions(TSaneDevice& device, const char* axisOption) {
  // Devices with separate axes name them; the others have one resolution for both.
  const std::string option = device.HasOption(axisOption) ? axisOption : SANE_NAME_SCAN_RESOLUTION;
  Json values = Json::array();
  for (double value : device.ListedValues(option)) {
    // Whole values go into the JSON as integers, so 300 stays 300 rather than 300.0; fractional
    // ones such as 37.5 stay doubles.
    if (value == std::floor(value))
      values.push_back(static_cast<std::int64_t>(value));
    else
      values.push_back(value);
  }
  return values;
}

}  // namespace

std::string FeederSource(const std::vector<std::string>& sources) {
  for (const auto& source : sources)
    if (Contains(source, "adf") || Contains(source, "feeder")) return source;
  return "";
}

std::string DuplexSource(const std::vector<std::string>& sources) {
  for (const auto& source : sources)
    if (Contains(source, "duplex")) return source;
  return "";
}

// For example, a flatbed gives 1; a feeder asked with count 5 gives 5; a count of 0 or less, or a
// duplex source without a feeder request, gives 0, meaning every sheet.
int ScanPictureLimit(TScanSource source, bool feederAsked, int feederCount) {
  if (source == TScanSource::Flatbed) return 1;
  if (!feederAsked) return 0;
  return feederCount > 0 ? feederCount : 0;
}

bool OffersDuplex(TSaneDevice& device) {
  return !DuplexSource(device.StringChoices(SANE_NAME_SCAN_SOURCE)).empty() || device.HasOption("duplex");
}

Json ScannerInfoRecord(TSaneLibrary& library, const TSaneDeviceName& name) {
  // Every field gets its default before the device is opened, so a scanner whose open throws still
  // yields a complete record.
  Json record;
  record["name"] = name.name;
  record["XDPI"] = Json::array();
  record["YDPI"] = Json::array();
  record["duplex"] = false;
  record["feeder"] = false;
  record["controlledByUI"] = false;  // the agent never shows a scanner's own window
  std::string status;
  try {
    TSaneDevice device(library, name.name);
    record["XDPI"] = Resolutions(device, SANE_NAME_SCAN_X_RESOLUTION);
    record["YDPI"] = Resolutions(device, SANE_NAME_SCAN_Y_RESOLUTION);
    record["duplex"] = OffersDuplex(device);
    record["feeder"] = !FeederSource(device.StringChoices(SANE_NAME_SCAN_SOURCE)).empty();
  } catch (const ESaneStatus& error) {
    status = error.what();
  }
  // Empty when the device opened; otherwise the library's error text.
  record["status"] = status;
  record["manufacturer"] = name.vendor;
  return record;
}

}  // namespace kestrane
