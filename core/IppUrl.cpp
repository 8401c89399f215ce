/*
 * Parses a printer URI once with libcurl's URL API and keeps the handle together with the host,
 * port and user-info facts read from it. Parse reads the written port before it rewrites ipp and
 * ipps in the handle to http and https and adds port 631, so Port and Site report only what the
 * text held while Handle carries the rewritten URL.
 */
#include "core/IppUrl.h"

#include <charconv>

#include "core/TextUtils.h"

namespace kestrane {

namespace {

constexpr const char* kIppPort = "631";

// The part as text; nullopt when the URL has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  // The string libcurl allocates is copied, then released with curl_free.
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<TIppUrl> TIppUrl::Parse(const std::string& text) {
  TIppUrl url;
  url.handle_.reset(curl_url());
  if (!url.handle_) return std::nullopt;
  CURLU* handle = url.handle_.get();
  // CURLU_NON_SUPPORT_SCHEME lets ipp and ipps parse although libcurl does not speak them.
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  const auto scheme = Part(handle, CURLUPART_SCHEME);
  const auto host = Part(handle, CURLUPART_HOST);
  if (!scheme || !host || host->empty() || Part(handle, CURLUPART_ZONEID)) return std::nullopt;
  url.host_ = LowerAscii(*host);
  url.userInfo_ = Part(handle, CURLUPART_USER) || Part(handle, CURLUPART_PASSWORD) || Part(handle, CURLUPART_OPTIONS);
  if (const auto port = Part(handle, CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The whole port text must be a number from 1 to 65535: "0", "70000" or "63x" rejects the URL.
    if (error != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) return std::nullopt;
    url.port_ = static_cast<std::uint16_t>(value);
  }
  const std::string lower = LowerAscii(*scheme);
  if (lower == "ipp" || lower == "ipps") {
    if (curl_url_set(handle, CURLUPART_SCHEME, lower == "ipp" ? "http" : "https", 0) != CURLUE_OK) return std::nullopt;
    if (url.port_ == 0 && curl_url_set(handle, CURLUPART_PORT, kIppPort, 0) != CURLUE_OK) return std::nullopt;
  }
  return url;
}

std::string TIppUrl::Site() const { return port_ == 0 ? host_ : host_ + ":" + std::to_string(port_); }

}  // namespace kestrane
