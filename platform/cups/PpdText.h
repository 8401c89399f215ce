#pragma once
// The few PPD lines we read ourselves: the manufacturer and the human texts of the choices, which
// cupsd's IPP attributes do not carry.

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

struct TPpdChoice {
  std::string Keyword;
  std::string Text;  // the translation after "/", else the keyword; UTF-8
  double Width = 0;  // PaperDimension in points, for page sizes only
  double Length = 0;
};

std::string PpdManufacturer(std::string_view ppd);
// The choices of a main keyword ("PageSize", "InputSlot", "MediaType") in file order; page sizes
// also carry their *PaperDimension.
std::vector<TPpdChoice> PpdChoices(std::string_view ppd, std::string_view option);
// The keyword of "*Default<option>: ...", empty when the PPD has none.
std::string PpdDefault(std::string_view ppd, std::string_view option);

}  // namespace kestrane
