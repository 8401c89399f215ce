/*
 * Builds version strings from BuildVersion and answers product-name tests. VersionNumbers splits
 * the version text on dots into up to four fields, each defaulting to "0". GetFileVersion and
 * GetShortVersion format those fields, and GetClientAppInfo adds the architecture reported by
 * uname.
 */
#include "core/ProgramInfo.h"

#include <sys/utsname.h>

#include <array>
#include <string_view>

#include "core/AppIdentity.h"
#include "core/TextUtils.h"

namespace kestrane {

namespace {

std::array<std::string, 4> VersionNumbers() {
  std::array<std::string, 4> numbers{"0", "0", "0", "0"};
  std::string rest(BuildVersion());
  for (auto& number : numbers) {
    if (rest.empty()) break;
    auto [head, tail] = SplitFirst(rest, ".");
    // An empty field keeps its "0" and fields past the fourth are ignored: "2.5" gives 2,5,0,0,
    // "1..3" gives 1,0,3,0, and "1.2.3.4.5" gives 1,2,3,4.
    if (!head.empty()) number = head;
    rest = std::move(tail);
  }
  return numbers;
}

bool ProductStartsWith(std::string_view prefix) {
  return !ProductName.empty() && !prefix.empty() && std::string_view(ProductName).starts_with(prefix);
}

std::string MachineArchitecture() {
  struct utsname names {};
  // A failing uname yields the text "unknown" rather than an exception.
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

}  // namespace

std::string GetFileVersion() {
  const auto n = VersionNumbers();
  return n[0] + "." + n[1] + "." + n[2] + "." + n[3];
}

std::string GetShortVersion() {
  const auto n = VersionNumbers();
  return n[0] + "." + n[1];
}

Json GetClientAppInfo() {
  Json info = Json::object();
  info["version"] = GetFileVersion();
  info["os"] = "Linux";
  info["arch"] = MachineArchitecture();
  return info;
}

bool IsLumaroqProduct() { return ProductStartsWith("Lumaroq"); }
bool IsQuorvaneProduct() { return ProductStartsWith("Quorvane"); }

}  // namespace kestrane
