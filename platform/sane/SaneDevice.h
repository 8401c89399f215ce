#pragma once
// One open scanner: its options read and set by name in their own types, and the calls of a scan.
// Closing the handle is the owner's last act; like the library, a device belongs to the library's thread.

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sane/SaneLibrary.h"

namespace kestrane {

class TSaneDevice {
 public:
  // ESaneStatus with the library's text when the device cannot be opened.
  TSaneDevice(TSaneLibrary& library, const std::string& name);
  ~TSaneDevice();  // sane_close
  TSaneDevice(const TSaneDevice&) = delete;
  TSaneDevice& operator=(const TSaneDevice&) = delete;

  // The texts a string option offers; empty when the option is missing or offers no list.
  std::vector<std::string> StringChoices(const std::string& option);
  // The values a numeric option lists (fixed values as numbers); empty for a range or no list.
  std::vector<double> ListedValues(const std::string& option);
  // The current value of a string option; nullopt when there is none to read.
  std::optional<std::string> StringValue(const std::string& option);
  bool HasOption(const std::string& option);

  // Each returns false when the device has no such settable option or refuses the value.
  bool SetString(const std::string& option, const std::string& value);
  bool SetBool(const std::string& option, bool value);
  // Integer and fixed options alike.
  bool SetNumber(const std::string& option, int value);

  SANE_Status Start();
  SANE_Status Parameters(SANE_Parameters& parameters);
  SANE_Status Read(SANE_Byte* buffer, SANE_Int capacity, SANE_Int& length);
  void Cancel();

 private:
  const SANE_Option_Descriptor* Find(const std::string& option, SANE_Int& index);
  bool Settable(const SANE_Option_Descriptor& descriptor) const;

  TSaneLibrary& library_;
  SANE_Handle handle_ = nullptr;
};

}  // namespace kestrane
