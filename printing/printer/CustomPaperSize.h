#pragma once
// A paper named Custom.<width>x<height><unit>: its size, convertible between millimetres,
// centimetres and inches.

#include <cstdint>
#include <string>

namespace kestrane {

enum TPaperUnit : std::int32_t { puMillimetres = 0, puCentimetres = 1, puInches = 2 };

bool IsCustomPaperSize(const std::string& paperName);

class TCustomPaperSize {
 public:
  // Fails with "Invalid custom paper format" for a name that is not a custom size.
  explicit TCustomPaperSize(const std::string& paperName);

  // Converts width and height in place.
  void ConvertTo(TPaperUnit unit);

  double width = 0;
  double height = 0;
  TPaperUnit unit = puInches;
};

// Tenths of a millimetre, halves rounded to even, as the spooler takes custom sizes; a size the
// printer's device mode cannot hold fails with "Invalid custom paper format".
std::int32_t ToTenthsOfMillimetre(double millimetres);

}  // namespace kestrane
