/*
 * Builds and parses the registration query that an agent on another port sends to the agent
 * holding the configured port, and keeps the resulting user-to-port table. RegistrationQuery
 * percent-encodes the user name. ParseRegistration wants the user item first, then the port, and
 * throws ERegistrationError on anything malformed. SetInstancePort and GetInstancesJSON share
 * instances_ under lock_.
 */
#include "server/connection/InstanceRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrane {

namespace {

constexpr std::size_t kMaxUserName = 256;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // A '%' needs two characters after it: in "a%4" (size 3), i is 1 and 1 + 2 >= 3, so it throws.
    if (i + 2 >= text.size()) throw ERegistrationError("Bad escape in the user name");
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) throw ERegistrationError("Bad escape in the user name");
    // "%2F" gives 2 * 16 + 15 = 47.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

}  // namespace

void TInstanceRegistry::SetInstancePort(const std::string& user, std::int32_t port) {
  std::lock_guard guard(lock_);
  // A linear search keeps at most one entry per user, so registering again only moves the port.
  const auto it = std::find_if(instances_.begin(), instances_.end(), [&](const auto& e) { return e.first == user; });
  if (it != instances_.end())
    it->second = port;
  else
    instances_.emplace_back(user, port);
}

Json TInstanceRegistry::GetInstancesJSON() const {
  Json list = Json::array();
  {
    std::lock_guard guard(lock_);
    // Only the copy into the array happens under the lock; the outer object is built after it is
    // released.
    for (const auto& [user, port] : instances_) list.push_back(Json{{"user", user}, {"port", port}});
  }
  return Json{{"instances", std::move(list)}};
}

std::string PercentEncode(const std::string& text) {
  std::string encoded;
  // Unreserved characters pass as they are; every other byte becomes "%" and two uppercase hex
  // digits, so a space becomes "%20".
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~')
      encoded += static_cast<char>(c);
    else
      encoded += fmt::format("%{:02X}", c);
  }
  return encoded;
}

std::string RegistrationQuery(const std::string& user, std::int32_t port) {
  return fmt::format("{}?user={}&port={}", kRegistrationPath, PercentEncode(user), port);
}

TRegistration ParseRegistration(const std::string& path) {
  const std::string marker = std::string(kRegistrationPath) + "?";
  const auto at = path.find(marker);
  if (at == std::string::npos) throw ERegistrationError("Not a registration");
  const std::string_view query = std::string_view(path).substr(at + marker.size());
  // Only the first '&' splits the query, so "port=8080&x=1" leaves "8080&x=1" as the port text,
  // which the full-length check below rejects.
  const auto amp = query.find('&');
  if (amp == std::string_view::npos) throw ERegistrationError("The registration has no port");
  const std::string_view userItem = query.substr(0, amp);
  const std::string_view portItem = query.substr(amp + 1);
  if (userItem.substr(0, 5) != "user=" || portItem.substr(0, 5) != "port=")
    throw ERegistrationError("The registration must name the user, then the port");
  TRegistration result;
  result.user = PercentDecode(userItem.substr(5));
  // Checked after decoding, so "%00" is caught here as a NUL.
  if (result.user.empty() || result.user.size() > kMaxUserName || result.user.find('\0') != std::string::npos)
    throw ERegistrationError("The registration's user name is not valid");
  const std::string_view portText = portItem.substr(5);
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), result.port);
  // from_chars reports an out-of-range error for digits past the int32 range, and "end" catches
  // trailing characters; 0 and values above 65535 are rejected by the range check.
  if (error != std::errc{} || end != portText.data() + portText.size() || result.port < 1 || result.port > 65535)
    throw ERegistrationError(fmt::format("'{}' is not a valid port", portText));
  return result;
}

}  // namespace kestrane
