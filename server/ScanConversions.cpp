#include "server/ScanConversions.h"

namespace kestrane {

TScanConversions DefaultScanConversions() {
  TScanConversions conversions;
  conversions.convertImage = [](const TScanBytes&, int, int, int, int, int) { return TScanBytes{}; };
  conversions.imagesToTiff = [](const std::vector<TScanBytes>&, int, int, int, int, int) { return TScanBytes{}; };
  conversions.imagesToPdf = [](const std::vector<TScanBytes>&, int, int, const std::string&) { return TScanBytes{}; };
  return conversions;
}

}  // namespace kestrane
