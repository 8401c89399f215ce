// libcurl, opened on the first HTTP request the agent makes itself: it brings LDAP, SASL, SSH, RTMP,
// HTTP/2 and Kerberos with it.

#include "core/CurlImports.h"

#include "core/LazyLibrary.h"

namespace {

// Being constexpr, kCurl is constant-initialized, so it is usable before any dynamic initializer
// runs.
constexpr kestrane::TLazyLibrary kCurl("libcurl.so.4", "HTTP requests");

}  // namespace

// Each line defines a function with libcurl's own name and signature; the last parenthesized list
// gives the arguments passed on to the symbol resolved from kCurl.
KESTRANE_LAZY_IMPORT(kCurl, CURLcode, curl_global_init, (long flags), (flags))
KESTRANE_LAZY_IMPORT(kCurl, CURL*, curl_easy_init, (void), ())
KESTRANE_LAZY_IMPORT(kCurl, void, curl_easy_cleanup, (CURL * curl), (curl))
KESTRANE_LAZY_IMPORT(kCurl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
KESTRANE_LAZY_IMPORT(kCurl, const char*, curl_easy_strerror, (CURLcode code), (code))
KESTRANE_LAZY_IMPORT(kCurl, void, curl_free, (void* pointer), (pointer))
KESTRANE_LAZY_IMPORT(kCurl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data),
                     (list, data))
KESTRANE_LAZY_IMPORT(kCurl, void, curl_slist_free_all, (struct curl_slist * list), (list))
KESTRANE_LAZY_IMPORT(kCurl, CURLU*, curl_url, (void), ())
KESTRANE_LAZY_IMPORT(kCurl, void, curl_url_cleanup, (CURLU * handle), (handle))
KESTRANE_LAZY_IMPORT(kCurl, CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
                     (handle, what, part, flags))
KESTRANE_LAZY_IMPORT(kCurl, CURLUcode, curl_url_set,
                     (CURLU * handle, CURLUPart what, const char* part, unsigned int flags), (handle, what, part, flags))

namespace kestrane {

// The pointer is looked up once, on the first call, and kept in a function-local static, whose
// initialization C++ makes thread-safe. Later calls return the cached pointer without another
// lookup.
TCurlSetopt CurlSetoptCall() {
  static const auto real = kCurl.Resolve<TCurlSetopt>("curl_easy_setopt");
  return real;
}

// As with setopt, there is one lookup, cached for the life of the process.
TCurlGetinfo CurlGetinfoCall() {
  static const auto real = kCurl.Resolve<TCurlGetinfo>("curl_easy_getinfo");
  return real;
}

}  // namespace kestrane
