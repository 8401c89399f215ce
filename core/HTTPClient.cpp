#include "core/HTTPClient.h"

#include "core/TextUtils.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/AppIdentity.h"
#include "core/CHandle.h"
#include "core/CurlImports.h"

namespace kestrane {

namespace {

constexpr long kMaxRedirects = 10;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { static CurlGlobal global; });
}

using CurlPtr = TCHandle<CURL, curl_easy_cleanup>;
using SlistPtr = TCHandle<curl_slist, curl_slist_free_all>;


std::string SchemeOf(const std::string& url) {
  const auto colon = url.find("://");
  return colon == std::string::npos ? std::string{} : LowerAscii(url.substr(0, colon));
}

// Where a transfer's body goes; counts what was written so that an attempt can be undone.
struct TSink {
  TStream* stream = nullptr;
  std::vector<std::uint8_t>* memory = nullptr;
  std::int64_t limit = 0;
  std::int64_t written = 0;
  bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<TSink*>(user);
  const size_t bytes = size * count;
  if (sink.written + static_cast<std::int64_t>(bytes) > sink.limit) {
    sink.tooLarge = true;
    return 0;  // aborts the transfer
  }
  try {
    if (sink.stream != nullptr) sink.stream->Write(data, bytes);
    if (sink.memory != nullptr) sink.memory->insert(sink.memory->end(), data, data + bytes);
  } catch (...) {
    return 0;
  }
  sink.written += static_cast<std::int64_t>(bytes);
  return bytes;
}

// Undoes what a failed attempt wrote so that the retry does not append to a half body. A file stream is
// cut back; any other stream cannot shrink, so it is only rewound when nothing was written.
bool ResetSink(TSink& sink, std::int64_t start) {
  if (sink.memory != nullptr) sink.memory->clear();
  if (sink.written == 0 || sink.stream == nullptr) {
    sink.written = 0;
    return true;
  }
  auto* file = dynamic_cast<TFileStream*>(sink.stream);
  if (file == nullptr || ftruncate(file->Handle(), start) != 0) return false;
  file->SetPosition(start);
  sink.written = 0;
  return true;
}

// Request set-up shared by GET and IPP POST (whose parsed URL is set by the caller, `url` empty);
// `timeoutMs` bounds the connection and, unless the caller
// watches the transfer itself, a stall.
SlistPtr SetUp(CURL* curl, const THTTPClientOptions& options, const std::string& url, long timeoutMs,
               TSink& sink) {
  if (!url.empty()) CurlSetOption(curl, CURLOPT_URL, url.c_str());
  CurlSetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  CurlSetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  CurlSetOption(curl, CURLOPT_NOSIGNAL, 1L);
  CurlSetOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  CurlSetOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  CurlSetOption(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options.TrustedCAPem.empty()) {
    curl_blob blob{const_cast<char*>(options.TrustedCAPem.data()), options.TrustedCAPem.size(), CURL_BLOB_COPY};
    CurlSetOption(curl, CURLOPT_CAINFO_BLOB, &blob);
    CurlSetOption(curl, CURLOPT_CAINFO, nullptr);
    CurlSetOption(curl, CURLOPT_CAPATH, nullptr);
  }
  CurlSetOption(curl, CURLOPT_ACCEPT_ENCODING, "");
  // A stalled peer fails the attempt after the time-out; a slow but moving download goes on.
  CurlSetOption(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  CurlSetOption(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  CurlSetOption(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeoutMs / 1000));
  CurlSetOption(curl, CURLOPT_USERAGENT, HTTPClient::UserAgent().c_str());
  CurlSetOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  CurlSetOption(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  CurlSetOption(curl, CURLOPT_WRITEDATA, &sink);
  // No proxy unless one is chosen below: libcurl would otherwise take one from the environment.
  CurlSetOption(curl, CURLOPT_PROXY, "");
  curl_slist* headers = nullptr;
  for (const auto& header : options.Headers) headers = curl_slist_append(headers, header.c_str());
  return SlistPtr(headers);
}

struct TProxyChoice {
  std::string host;
  std::int32_t port = 0;
};

bool ChooseProxy(const THTTPClientOptions& options, const std::string& url, TProxyChoice& choice) {
  const auto& proxy = options.Proxy;
  if (!proxy.ProxyHost.empty()) {
    choice = {proxy.ProxyHost, proxy.ProxyPort};
    return true;
  }
  if (proxy.ProxyAutoDetect.empty() || !TextToBool(proxy.ProxyAutoDetect) || !options.ProxyLookup) return false;
  TProxyInfo info;
  if (options.ProxyLookup(url, info) != 0 || !info.AutoDetected || info.Host.empty()) return false;
  choice = {info.Host, info.Port};
  return true;
}

void ApplyProxy(CURL* curl, const TProxySettings& settings, const TProxyChoice& choice) {
  CurlSetOption(curl, CURLOPT_PROXY, choice.host.c_str());
  CurlSetOption(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (choice.port > 0) CurlSetOption(curl, CURLOPT_PROXYPORT, static_cast<long>(choice.port));
  long scheme = CURLAUTH_NONE;
  if (settings.ProxyAuth == "NTLM") scheme = CURLAUTH_NTLM;
  if (settings.ProxyAuth == "DIGEST") scheme = CURLAUTH_DIGEST;
  if (settings.ProxyAuth == "BASIC") scheme = CURLAUTH_BASIC;
  // Credentials go to the proxy only when a scheme has been chosen for them.
  if (scheme == CURLAUTH_NONE) return;
  CurlSetOption(curl, CURLOPT_PROXYAUTH, scheme);
  CurlSetOption(curl, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
  CurlSetOption(curl, CURLOPT_PROXYPASSWORD, settings.ProxyPass.c_str());
}

long ResponseCode(CURL* curl) {
  long code = 0;
  CurlGetInfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Nothing of the request reached the peer: the connection, name resolution or TLS failed first.
bool NothingSent(CURL* curl) {
  long sent = 0;
  CurlGetInfo(curl, CURLINFO_REQUEST_SIZE, &sent);
  return sent == 0;
}

std::string DurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

// Watches one attempt of a GET: when no byte has arrived (or left) for the idle time, the transfer is
// aborted. libcurl calls this often while data moves and about once a second while it does not.
struct TIdleWatch {
  CURL* curl;
  std::chrono::milliseconds idle;
  std::stop_token stop;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool expired = false;
};

int WatchIdle(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& watch = *static_cast<TIdleWatch*>(user);
  if (watch.stop.stop_requested()) return 1;  // aborts the transfer
  const auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  // Until the connection is made, the connect bound is the one that applies.
  const bool connecting = CurlGetInfo(watch.curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
  if (connecting || down != watch.lastDown || up != watch.lastUp) {
    watch.lastDown = down;
    watch.lastUp = up;
    watch.lastMove = now;
    return 0;
  }
  if (now - watch.lastMove < watch.idle) return 0;
  watch.expired = true;
  return 1;  // aborts the transfer
}

// Bounds the bytes a response takes on the wire, which compression makes differ from what the sink
// counts.
struct TWireBound {
  std::int64_t limit = 0;
  std::stop_token stop;
  bool exceeded = false;
};

int WatchWire(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t) {
  auto& bound = *static_cast<TWireBound*>(user);
  if (bound.stop.stop_requested()) return 1;  // aborts the transfer
  if (down <= bound.limit) return 0;
  bound.exceeded = true;
  return 1;  // aborts the transfer
}

}  // namespace


std::string IppToHttpUrl(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "ipp" && scheme != "ipps") return url;
  const std::size_t authorityStart = scheme.size() + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  const std::size_t bracket = hostPort.rfind(']');
  const std::size_t colon = hostPort.rfind(':');
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  std::string result = (scheme == "ipp" ? "http://" : "https://") + authority;
  if (!hasPort) result += ":631";
  return result + url.substr(authorityEnd);
}

std::string HTTPClient::UserAgent() { return fmt::format("{} {} {}", InternalName, BuildVersion(), "Linux"); }

HTTPClient::HTTPClient(THTTPClientOptions options) : options_(std::move(options)) { EnsureCurl(); }

std::int32_t HTTPClient::Get(const std::string& url, const std::string& query, TStream* stream,
                             const std::string& authorization) {
  using Clock = std::chrono::steady_clock;
  lastError_.clear();
  const std::string target = url + query;
  TProxyChoice proxy;
  const bool useProxy = ChooseProxy(options_, target, proxy);  // may throw before anything is sent

  CurlPtr curl(curl_easy_init());
  if (!curl) {
    lastError_ = "the transfer could not be set up";
    return 0;
  }
  TSink sink{stream, nullptr, options_.MaxBodySize, 0};
  const std::int64_t start = stream != nullptr ? stream->Position() : 0;
  SlistPtr headers = SetUp(curl.get(), options_, target, std::max<long>(1, options_.ConnectTimeout.count()), sink);
  if (!authorization.empty()) headers.reset(curl_slist_append(headers.release(), ("Authorization: " + authorization).c_str()));
  CurlSetOption(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  CurlSetOption(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  CurlSetOption(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  // The idle watch below replaces the whole-second stall bound of the set-up.
  CurlSetOption(curl.get(), CURLOPT_LOW_SPEED_TIME, 0L);
  CurlSetOption(curl.get(), CURLOPT_NOPROGRESS, 0L);
  CurlSetOption(curl.get(), CURLOPT_XFERINFOFUNCTION, &WatchIdle);
  std::array<char, CURL_ERROR_SIZE> errorText{};
  CurlSetOption(curl.get(), CURLOPT_ERRORBUFFER, errorText.data());
  if (useProxy) ApplyProxy(curl.get(), options_.Proxy, proxy);

  const bool bounded = options_.TotalTimeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + options_.TotalTimeout;
  const std::string overall = "the download took longer than " + DurationText(options_.TotalTimeout);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !ResetSink(sink, start)) return 0;
    auto left = options_.TotalTimeout;
    if (bounded) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        lastError_ = overall;
        return 0;
      }
      CurlSetOption(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (options_.Stop.stop_requested()) return 0;
    TIdleWatch watch{curl.get(), options_.IdleTimeout, options_.Stop};
    CurlSetOption(curl.get(), CURLOPT_XFERINFODATA, &watch);
    errorText[0] = '\0';
    const CURLcode code = curl_easy_perform(curl.get());
    if (code == CURLE_OK) return static_cast<std::int32_t>(ResponseCode(curl.get()));
    // A server that took the request and went silent, or a response we refuse, would only hold the
    // caller as long again: neither is asked for a second time.
    if (watch.expired) {
      lastError_ = "nothing arrived for " + DurationText(options_.IdleTimeout);
      return 0;
    }
    if (sink.tooLarge) {
      lastError_ = fmt::format("the response is larger than {} bytes", sink.limit);
      return 0;
    }
    curl_off_t connected = 0;
    CurlGetInfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connected);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // Only the connection has a bound of its own; any other time-out is the whole call's.
      if (bounded && (connected != 0 || left < options_.ConnectTimeout)) {
        lastError_ = overall;
        return 0;
      }
      lastError_ = "no connection within " + DurationText(options_.ConnectTimeout);
      continue;
    }
    lastError_ = errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl_easy_strerror(code));
  }
  return 0;
}

IPPResult HTTPClient::PostIPP(const std::string& url, std::int32_t timeoutMs, const std::string& user,
                              const std::string& password, const std::vector<std::uint8_t>& body) {
  const auto parsed = TIppUrl::Parse(url);
  if (!parsed) return {};
  return PostIPP(*parsed, timeoutMs, user, password, body);
}

IPPResult HTTPClient::PostIPP(const TIppUrl& url, std::int32_t timeoutMs, const std::string& user,
                              const std::string& password, const std::vector<std::uint8_t>& body) {
  IPPResult result;
  CurlPtr curl(curl_easy_init());
  if (!curl) return result;
  const std::int64_t limit = std::min(options_.MaxBodySize, options_.MaxIppResponse);
  TSink sink{nullptr, &result.ResponseData, limit, 0};
  SlistPtr headers = SetUp(curl.get(), options_, {}, std::max<long>(1, timeoutMs), sink);
  TWireBound wire{limit, options_.Stop};
  CurlSetOption(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  CurlSetOption(curl.get(), CURLOPT_NOPROGRESS, 0L);
  CurlSetOption(curl.get(), CURLOPT_XFERINFOFUNCTION, &WatchWire);
  CurlSetOption(curl.get(), CURLOPT_XFERINFODATA, &wire);
  CurlSetOption(curl.get(), CURLOPT_CURLU, url.Handle());
  headers.reset(curl_slist_append(headers.release(), "Content-Type: application/ipp"));
  headers.reset(curl_slist_append(headers.release(), "Accept: application/ipp"));
  CurlSetOption(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  CurlSetOption(curl.get(), CURLOPT_POST, 1L);
  // An empty body is given as "": a null one would make libcurl read the body from stdin.
  CurlSetOption(curl.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  CurlSetOption(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  CurlSetOption(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  if (!user.empty() && !password.empty()) {
    CurlSetOption(curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    CurlSetOption(curl.get(), CURLOPT_USERNAME, user.c_str());
    CurlSetOption(curl.get(), CURLOPT_PASSWORD, password.c_str());
  }

  for (int attempt = 0; attempt < 2 && !options_.Stop.stop_requested(); ++attempt) {
    ResetSink(sink, 0);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code == CURLE_OK) {
      result.ResponseCode = static_cast<std::int32_t>(ResponseCode(curl.get()));
      return result;
    }
    if (sink.tooLarge || wire.exceeded || code == CURLE_FILESIZE_EXCEEDED) {
      // Asking again would only bring the same response.
      result.ResponseData = {};
      result.TooLarge = true;
      break;
    }
    // A request that may have reached the printer is never sent again: the job could print twice.
    if (!NothingSent(curl.get())) break;
  }
  result.ResponseCode = 0;
  return result;
}

}  // namespace kestrane
