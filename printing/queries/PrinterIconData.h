#pragma once
// The PNG icons built into the library from printing/icons, named "<kind>-<pixels>" (printer, network,
// fax at 16, 32, 48, 256).

#include <cstddef>
#include <vector>

namespace kestrane {

struct TEmbeddedIcon {
  const char* Name;
  const unsigned char* Data;
  std::size_t Size;
};

const std::vector<TEmbeddedIcon>& EmbeddedIcons();

}  // namespace kestrane
