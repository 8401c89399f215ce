/*
 * Derives two machine identifiers from files. The device id is the SHA-256 of the first non-empty
 * machine-id file. The MAC address belongs to one Ethernet-type adapter under sysfs: each
 * interface directory's type, index, sent bytes, operational state and address are read, and of
 * the adapters that qualify the one with the lowest interface index wins, so the choice does not
 * depend on directory order.
 */
#include "core/MachineIdentity.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>

#include "core/Sha256.h"

namespace kestrane {

namespace {

constexpr int kLinkTypeEther = 1;  // ARPHRD_ETHER: wired and wireless adapters alike

// The first line of a small text file, without its line end; nullopt when it cannot be read.
std::optional<std::string> FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  // An empty file gives an empty string, not nullopt, so it reads as "empty" rather than
  // "unreadable".
  if (!std::getline(in, line)) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::uint64_t> NumberIn(const std::filesystem::path& file) {
  const auto text = FirstLine(file);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Trailing text is rejected: "12 " or "-1" gives nothing.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// "aa:bb:..." as the kernel writes it, in upper case; empty for anything that is not hexadecimal pairs.
std::string UpperAddress(const std::string& address) {
  // n hexadecimal pairs with separators make 3n-1 characters, so the length modulo 3 is 2; "aa:bb"
  // has 5.
  if (address.empty() || address.size() % 3 != 2) return {};
  std::string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (i % 3 == 2) {
      if (c != ':') return {};
      out.push_back(c);
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

struct TAdapter {
  std::uint64_t index = 0;
  std::string address;
};

std::optional<TAdapter> Qualifying(const std::filesystem::path& dir) {
  const auto type = NumberIn(dir / "type");
  const auto index = NumberIn(dir / "ifindex");
  const auto sent = NumberIn(dir / "statistics" / "tx_bytes");
  const auto state = FirstLine(dir / "operstate");
  // An adapter that has never sent a byte, or whose state is anything but "up", does not qualify.
  if (!type || *type != kLinkTypeEther || !index || !sent || *sent == 0 || state != "up") return std::nullopt;
  const auto address = FirstLine(dir / "address");
  if (!address) return std::nullopt;
  std::string upper = UpperAddress(*address);
  if (upper.empty()) return std::nullopt;
  return TAdapter{*index, std::move(upper)};
}

}  // namespace

std::vector<std::filesystem::path> DefaultMachineIdFiles() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

std::string GetDeviceId(const std::vector<std::filesystem::path>& machineIdFiles) {
  for (const auto& file : machineIdFiles) {
    const auto id = FirstLine(file);
    // Files are tried in order; a missing or empty one moves on to the next, and only the hash of
    // the id leaves this function.
    if (id && !id->empty()) return Sha256ToHex(Sha256OfString(*id));
  }
  return kDeviceIdNotAvailable;
}

std::string TNetUtils::GetMacAddress(const std::filesystem::path& sysfsRoot) {
  std::optional<TAdapter> first;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot / "class" / "net")) {
      const auto adapter = Qualifying(entry.path());
      if (adapter && (!first || adapter->index < first->index)) first = adapter;
    }
  } catch (const std::filesystem::filesystem_error&) {
    // A missing or unreadable class/net directory gives an empty address instead of an exception.
    return {};
  }
  return first ? first->address : std::string();
}

}  // namespace kestrane
