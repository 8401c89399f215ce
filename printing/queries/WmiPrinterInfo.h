#pragma once
// A printer description built from one Win32_Printer query object.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wmi/WmiValue.h"
#include "printing/queries/VexTypes.h"

namespace kestrane {

// The query properties of a full description, in table order ("Default" for IsDefault).
std::vector<std::string> DefaultWmiPrinterProperties();

// The name of a LanguagesSupported code ("PCL" for 3, "PS" for 6...); empty for 0 and for codes
// without a name.
std::string WmiLanguageName(std::uint16_t code);

// Every property but Status from the object's value of its query property, through the converter of
// its type: a property the object lacks is present without a value (an empty list for lists).
// LanguagesSupportedNames follows LanguagesSupported element by element; Icon is present without a
// value for the caller to fill. EConvertError when a value does not convert.
TExtendedInfoPrinter ExtendedInfoPrinterFromWmi(const TWmiObject& object);

}  // namespace kestrane
