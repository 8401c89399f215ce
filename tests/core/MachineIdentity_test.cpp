/*
 * Tests the two machine identifiers. GetDeviceId reads the given machine-id paths in order and
 * hashes the first non-empty one, with its line end cut off, into 64 upper-case hex digits; with
 * no usable file it returns kDeviceIdNotAvailable. TNetUtils::GetMacAddress walks a sysfs-style
 * tree under the root it is given. It returns the upper-cased address of the first active,
 * non-loopback adapter in ifindex order, or an empty string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/MachineIdentity.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// The published SHA-256 test vector for "abc".
constexpr const char* kAbcDigest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// "abc\n", "abc\r\n" and a bare "abc" all hash to the same digest, so \n and \r\n are cut before
// hashing. A file holding only "\n" counts as empty and passes to the next path.
TEST(DeviceId, IsTheDigestOfTheFirstMachineIdFound) {
  struct Case {
    const char* what;
    std::optional<std::string> first, second;  // nullopt: no such file
    std::string expected;
  } cases[] = {
      {"the systemd id, its line end not hashed", "abc\n", "def\n", kAbcDigest},
      {"a CR LF line end", "abc\r\n", std::nullopt, kAbcDigest},
      {"no systemd id: the D-Bus copy", std::nullopt, "abc\n", kAbcDigest},
      {"an empty systemd id: the D-Bus copy", "\n", "abc", kAbcDigest},
      {"neither", std::nullopt, std::nullopt, kDeviceIdNotAvailable},
      {"both empty", "", "", kDeviceIdNotAvailable},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so no file is left over from the case before.
    test::TempDir dir;
    if (c.first) dir.Write("etc/machine-id", *c.first);
    if (c.second) dir.Write("dbus/machine-id", *c.second);
    EXPECT_EQ(GetDeviceId({dir / "etc/machine-id", dir / "dbus/machine-id"}), c.expected) << c.what;
  }
}

TEST(DeviceId, HasSixtyFourUpperCaseDigitsForAMachineId) {
  test::TempDir dir;
  // Only the length and the digit set are checked here, not the digest's value.
  dir.Write("machine-id", "4c4c4544004e3910804bb4c04f4e3332\n");
  const std::string id = GetDeviceId({dir / "machine-id"});
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

struct TAdapter {
  const char* name;
  int index;
  int type;  // 1: Ethernet and Wi-Fi, 772: loopback
  const char* state;
  long sent;
  const char* address;
  bool wireless = false;
};

// Writes each sysfs attribute with a trailing newline. Writing an empty file inside it creates the
// wireless directory that marks an adapter as wireless.
void WriteAdapter(const test::TempDir& sysfs, const TAdapter& a) {
  const std::string dir = std::string("class/net/") + a.name + "/";
  sysfs.Write(dir + "ifindex", std::to_string(a.index) + "\n");
  sysfs.Write(dir + "type", std::to_string(a.type) + "\n");
  sysfs.Write(dir + "operstate", std::string(a.state) + "\n");
  sysfs.Write(dir + "statistics/tx_bytes", std::to_string(a.sent) + "\n");
  sysfs.Write(dir + "address", std::string(a.address) + "\n");
  if (a.wireless) sysfs.Write(dir + "wireless/.present", "");
}

// The loopback (type 772) never counts. A wired adapter that is up but has sent 0 bytes does not
// count, and neither does Wi-Fi whose operstate is down.
TEST(MacAddress, IsTheFirstActiveAdapterInIndexOrder) {
  const TAdapter lo{"lo", 1, 772, "unknown", 5000, "00:00:00:00:00:00"};
  const TAdapter eth{"eth0", 2, 1, "up", 1200, "00:1a:2b:3c:4d:5e"};
  const TAdapter ethSilent{"eth0", 2, 1, "up", 0, "00:1a:2b:3c:4d:5e"};
  const TAdapter wifiDown{"wlan0", 3, 1, "down", 900, "a4:b1:c2:d3:e4:f5", true};
  const TAdapter wifiUp{"wlan0", 3, 1, "up", 900, "a4:b1:c2:d3:e4:f5", true};
  // A name that sorts first but an index that comes later.
  const TAdapter late{"aaa0", 9, 1, "up", 77, "02:00:00:00:00:09"};
  struct Case {
    const char* what;
    std::vector<TAdapter> adapters;
    std::string expected;
  } cases[] = {
      {"a wired adapter that has sent bytes", {lo, eth}, "00:1A:2B:3C:4D:5E"},
      {"only an adapter that has sent nothing, and a disconnected Wi-Fi", {lo, ethSilent, wifiDown}, ""},
      {"a connected Wi-Fi", {lo, ethSilent, wifiUp}, "A4:B1:C2:D3:E4:F5"},
      {"a later index never wins over an earlier one", {late, eth, wifiUp}, "00:1A:2B:3C:4D:5E"},
      {"only the loopback", {lo}, ""},
      {"no adapters at all", {}, ""},
  };
  for (const auto& c : cases) {
    test::TempDir sysfs;
    // The net directory exists but is empty for the no-adapters case. The next test leaves it out
    // entirely.
    std::filesystem::create_directories(sysfs / "class/net");
    for (const auto& a : c.adapters) WriteAdapter(sysfs, a);
    EXPECT_EQ(TNetUtils::GetMacAddress(sysfs.path()), c.expected) << c.what;
  }
}

// With no class/net directory at all the result is an empty string, not an exception.
TEST(MacAddress, IsEmptyWithoutANetworkTree) {
  test::TempDir sysfs;
  EXPECT_EQ(TNetUtils::GetMacAddress(sysfs.path()), "");
}

}  // namespace
}  // namespace kestrane
