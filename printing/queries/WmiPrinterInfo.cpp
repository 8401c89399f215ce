/*
 * Builds a printer description from one query object by walking the record's property table. Each
 * property with a query name, except Status, is converted by the Convert overload matching its
 * field type, chosen at compile time through the generic lambda. Scalar fields are optionals, so
 * assigning a converted null still marks the field present, while list fields are plain vectors.
 * Language codes are then mapped to names, and Icon is set present without a value.
 */
#include "printing/queries/WmiPrinterInfo.h"

#include <array>

#include "printing/queries/WmiConverters.h"

namespace kestrane {

namespace {

// The index is the code: 0 maps to the empty text, 3 to "PCL", 6 to "PS"; the table covers codes 0
// to 50.
constexpr std::array<std::string_view, 51> kLanguageNames = {
    "",      "Other",    "Unknown",   "PCL",    "HPGL",       "PJL",     "PS",         "PSPrinter",   "IPDS",
    "PPDS",  "EscapeP",  "Epson",     "DDIF",   "Interpress", "ISO6429", "LineData",   "MODCA/DODCA", "REGIS",
    "SCS",   "SPDL",     "TEK4014",   "PDS",    "IGP",        "CodeV",   "DSCDSE",     "WPS",         "LN03",
    "CCITT", "QUIC",     "CPAP",      "DecPPL", "SimpleText", "NPAP",    "DOC",        "imPress",     "Pinwriter",
    "NPDL",  "NEC201PL", "Automatic", "Pages",  "LIPS",       "TIFF",    "Diagnostic", "CaPSL",       "EXCL",
    "LCDS",  "XES",      "MIME",      "XPS",    "HPGL2",      "PCLXL"};

// The status text is the level-0 listing's business; a description never carries it.
constexpr std::string_view kNeverSet = "Status";

// Each overload assigns the whole optional, so the field becomes present whether or not the
// converted value holds anything.
void Convert(const TWmiValue& v, std::optional<TNullableLongWord>& p) { p = WmiToNullableLongWord(v); }
void Convert(const TWmiValue& v, std::optional<TNullableWord>& p) { p = WmiToNullableWord(v); }
void Convert(const TWmiValue& v, std::optional<TNullableBoolean>& p) { p = WmiToNullableBoolean(v); }
void Convert(const TWmiValue& v, std::optional<TNullableString>& p) { p = WmiToNullableString(v); }
void Convert(const TWmiValue& v, std::optional<TNullableDateTime>& p) { p = WmiToNullableDateTime(v); }
void Convert(const TWmiValue& v, TNullableStringArray& p) { p = WmiToStringArray(v); }
void Convert(const TWmiValue& v, TNullableUInt16Array& p) { p = WmiToWordArray(v); }

}  // namespace

std::vector<std::string> DefaultWmiPrinterProperties() {
  std::vector<std::string> names;
  // Properties without a query name are left out, matching the properties
  // ExtendedInfoPrinterFromWmi reads.
  for (const auto& info : kPrinterProperties)
    if (!info.QueryName.empty()) names.emplace_back(info.QueryName);
  return names;
}

std::string WmiLanguageName(std::uint16_t code) {
  // Codes at or beyond the table size, such as 51, give the empty text instead of reading past the
  // array.
  return code < kLanguageNames.size() ? std::string(kLanguageNames[code]) : std::string();
}

TExtendedInfoPrinter ExtendedInfoPrinterFromWmi(const TWmiObject& object) {
  TExtendedInfoPrinter printer;
  printer.ForEachProperty([&](const TPrinterPropertyInfo& info, auto& property) {
    if (!info.QueryName.empty() && info.Name != kNeverSet) Convert(object.Value(info.QueryName), property);
  });
  // Relies on the loop above having filled LanguagesSupported. A null code gets a name without a
  // value, so both lists keep the same length.
  for (const TNullableWord& code : printer.LanguagesSupported)
    printer.LanguagesSupportedNames.push_back(
        code.HasValue() ? TNullableString::CreateValue(WmiLanguageName(code.GetValue())) : TNullableString());
  printer.Icon = TNullableString();
  return printer;
}

}  // namespace kestrane
