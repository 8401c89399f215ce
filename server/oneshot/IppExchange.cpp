#include "server/oneshot/IppExchange.h"

#include <fmt/printf.h>

#include <vector>

#include "core/Exceptions.h"
#include "core/HTTPClient.h"
#include "core/IppUrl.h"
#include "server/sites/SiteAddress.h"
#include "server/sites/SiteLists.h"

namespace kestrane {

namespace {

constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63

// The URI, parsed once, when the allow list allows exactly the host and port it will be sent to.
// Credentials in it are refused with their own text: the host may well be allowed, and the user should
// move them to the request's fields rather than change the list.
std::optional<TIppUrl> AllowedUrl(const std::string& uri, const std::filesystem::path& siteFolder) {
  auto url = TIppUrl::Parse(uri);
  if (!url) return std::nullopt;
  if (url->HasUserInfo()) throw Exception(kErrIppCredentials);
  const std::string site = url->Site();
  // The lists read a value by their own rules; it must come out as the same host and port.
  const auto split = SplitSiteUrl(site);
  if (!split || split->host != url->Host() || split->port != url->Port()) return std::nullopt;
  if (GetSiteStatus(siteFolder, site) != siteAllowed) return std::nullopt;
  return url;
}

std::vector<std::uint8_t> MessageBytes(const Json& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size());
  for (const Json& value : values) {
    if (!value.is_number()) throw Exception(kErrIppMessageInvalid);
    // A fraction is cut as a page's own arithmetic would cut it; a number no integer can hold is no byte.
    const double real = value.is_number_float() ? value.get<double>() : 0;
    if (value.is_number_float() && !(real > -kIntegerLimit && real < kIntegerLimit)) throw Exception(kErrIppMessageInvalid);
    const auto number = value.is_number_float() ? static_cast<std::int64_t>(real) : value.get<std::int64_t>();
    bytes.push_back(static_cast<std::uint8_t>(number & 0xFF));
  }
  return bytes;
}

}  // namespace

TIppRequest ReadIppRequest(const Json& data, const std::filesystem::path& siteFolder) {
  if (!JsonHas(data, "device_uri")) throw Exception(kErrNoIppUri);
  const auto message = data.find("ipp_message");
  if (message == data.end() || !message->is_object()) throw Exception(kErrNoIppMessage);
  const auto values = message->find("data");
  if (values == message->end() || !values->is_array()) throw Exception(kErrIppMessageInvalid);
  const std::string uri = JsonString(data, "device_uri");
  auto url = AllowedUrl(uri, siteFolder);
  if (!url) throw Exception(fmt::sprintf(kErrIppNotAllowed, uri));
  return TIppRequest{std::move(*url), MessageBytes(*values), JsonString(data, "user_name"), JsonString(data, "password")};
}

Json SendIppMessage(const Json& data, const std::filesystem::path& siteFolder, std::int32_t timeoutMs) {
  return PostIppRequest(ReadIppRequest(data, siteFolder), timeoutMs);
}

Json PostIppRequest(const TIppRequest& request, std::int32_t timeoutMs, std::stop_token stop) {
  THTTPClientOptions options;
  options.Stop = std::move(stop);
  const IPPResult result = HTTPClient(options).PostIPP(request.url, timeoutMs, request.userName, request.password, request.message);
  if (result.TooLarge) throw Exception(fmt::sprintf(kErrIppResponseTooLarge, options.MaxIppResponse));
  Json response = Json::array();
  for (const std::uint8_t byte : result.ResponseData) response.push_back(byte);
  return Json{{"responseCode", result.ResponseCode}, {"responseData", std::move(response)}};
}

}  // namespace kestrane
