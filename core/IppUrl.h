#pragma once
// A printer's URI parsed once. The host and port that an allow-list check sees are taken from the same
// parse that the IPP request is then sent with, so no second reading of the text can reach another host.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace kestrane {

class TIppUrl {
 public:
  // nullopt for text that is not an absolute URL with a host (libcurl's reading of it), and for an
  // IPv6 host with a zone, which would choose an interface the check does not see.
  static std::optional<TIppUrl> Parse(const std::string& text);

  // The host as parsed (an IPv6 address in brackets), in lower case.
  const std::string& Host() const { return host_; }
  // The port written in the URI; 0 when none was written.
  std::uint16_t Port() const { return port_; }
  // Host, then ":" and the port when one was written.
  std::string Site() const;
  // A user name, password or login options before the host.
  bool HasUserInfo() const { return userInfo_; }

  // The URL the request goes to: ipp and ipps as http and https, port 631 when none was written.
  CURLU* Handle() const { return handle_.get(); }

 private:
  struct TFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, TFree> handle_;
  std::string host_;
  std::uint16_t port_ = 0;
  bool userInfo_ = false;
};

}  // namespace kestrane
