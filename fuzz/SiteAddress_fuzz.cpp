// A value that asks for access (an origin, a device URI, "host:port", a Bluetooth address) matched
// against the site lists in a private folder.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/FuzzInput.h"
#include "server/sites/SiteAddress.h"
#include "server/sites/SiteLists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static fuzz::TScratchFolder folder;
  static const bool lists = [] {
    std::ofstream(folder.Path() / "allow_list") << "localhost:8080\r\n*.shop.example\r\n[::1]:9100\r\n";
    std::ofstream(folder.Path() / "block_list") << "evil.example\r\n00:11:22:33:44:55\r\n";
    return true;
  }();
  (void)lists;
  const std::string value = fuzz::Text(data, size);
  IsMacAddress(value);
  SplitSiteUrl(value);
  SiteText(value);
  SiteCandidates(value);
  try {
    GetSiteStatus(folder.Path(), value);
  } catch (const Exception&) {
  }
  return 0;
}
