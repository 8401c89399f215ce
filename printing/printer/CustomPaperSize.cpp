#include "printing/printer/CustomPaperSize.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

const std::regex& Pattern() {
  static const std::regex pattern(R"(^Custom\.([0-9]+(\.[0-9]+)?)x([0-9]+(\.[0-9]+)?)(mm|cm|in)?$)");
  return pattern;
}

// The pattern allows digits and one "." only, so the C locale's reading is the right one whatever
// the user's locale.
double ParseNumber(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    throw EPrinter("Invalid custom paper format");
  return value;
}

double MillimetresPer(TPaperUnit unit) {
  switch (unit) {
    case puMillimetres:
      return 1.0;
    case puCentimetres:
      return 10.0;
    case puInches:
      return 25.4;
  }
  return 1.0;
}

}  // namespace

bool IsCustomPaperSize(const std::string& paperName) { return std::regex_match(paperName, Pattern()); }

TCustomPaperSize::TCustomPaperSize(const std::string& paperName) {
  std::smatch match;
  if (!std::regex_match(paperName, match, Pattern())) throw EPrinter("Invalid custom paper format");
  width = ParseNumber(match[1].str());
  height = ParseNumber(match[3].str());
  if (match[5].matched) {
    if (match[5].str() == "mm") unit = puMillimetres;
    if (match[5].str() == "cm") unit = puCentimetres;
  }
}

void TCustomPaperSize::ConvertTo(TPaperUnit target) {
  if (target == unit) return;
  // Always multiply or divide by a factor of at least 1, as the conversion table does, rather than
  // by a reciprocal that is not exact in binary.
  const double from = MillimetresPer(unit);
  const double to = MillimetresPer(target);
  if (from > to) {
    width = width * (from / to);
    height = height * (from / to);
  } else {
    width = width / (to / from);
    height = height / (to / from);
  }
  unit = target;
}

std::int32_t ToTenthsOfMillimetre(double millimetres) {
  // The printer's device mode keeps the size in hundredths of a millimetre in 32 bits; a page's
  // Custom.1x99999999999 would otherwise overflow both conversions.
  constexpr double kMaxTenths = std::numeric_limits<std::int32_t>::max() / 10;
  const double tenths = std::nearbyint(millimetres * 10.0);
  if (!(tenths >= 0 && tenths <= kMaxTenths)) throw EPrinter("Invalid custom paper format");
  return static_cast<std::int32_t>(tenths);
}

}  // namespace kestrane
