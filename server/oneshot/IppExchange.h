#pragma once
// The "ipp_message" request: a page's IPP message posted to a printer the user has allowed.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/IppUrl.h"
#include "core/Json.h"

namespace kestrane {

inline constexpr const char* kErrNoIppUri = "The IPP Device URI was not specified.";
inline constexpr const char* kErrNoIppMessage = "The IPP Message was not specified.";
inline constexpr const char* kErrIppMessageInvalid = "The IPP Message is not valid.";
inline constexpr const char* kErrIppNotAllowed = "Cannot connect to `%s` because it's not in the allow list.";
// The URI is not repeated: it holds a password.
inline constexpr const char* kErrIppCredentials =
    "The IPP Device URI holds credentials (a user name or password); send them as \"user_name\" and \"password\", "
    "not in the URI.";
inline constexpr const char* kErrIppResponseTooLarge = "The IPP response is larger than %d bytes.";

// A page's request read and checked, ready to be posted: nothing in it has touched the network yet.
struct TIppRequest {
  TIppUrl url;  // the very parse the allow list was checked against
  std::vector<std::uint8_t> message;
  std::string userName;
  std::string password;
};

// Reads "device_uri", "ipp_message", "user_name" and "password" and checks the URI against the allow list
// of `siteFolder`. Throws Exception with the texts above.
TIppRequest ReadIppRequest(const Json& data, const std::filesystem::path& siteFolder);

// Checks the request, posts the message (each attempt bounded by timeoutMs) and gives
// {"responseCode", "responseData"}. The allow list of `siteFolder` must allow the URI's host and port;
// a URI that is not a URL with a host, or that carries a user name or password, is never allowed.
// Throws Exception with the texts above.
Json SendIppMessage(const Json& data, const std::filesystem::path& siteFolder, std::int32_t timeoutMs);
// The exchange alone, for a request read and checked already; it may run on any thread.
// A stop asked for ends the exchange within about a second, as one that got no response.
Json PostIppRequest(const TIppRequest& request, std::int32_t timeoutMs, std::stop_token stop = {});

}  // namespace kestrane
