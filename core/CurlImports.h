#pragma once
// libcurl's two calls with variable arguments, through the library opened on first use
// (core/CurlImports.cpp, which defines its other calls under their own names): a list of variable
// arguments cannot be passed on, so each of these takes its one argument as it is and hands it over.

#include <curl/curl.h>

namespace kestrane {

using TCurlSetopt = CURLcode (*)(CURL*, CURLoption, ...);
using TCurlGetinfo = CURLcode (*)(CURL*, CURLINFO, ...);
// libcurl's own curl_easy_setopt and curl_easy_getinfo, opening the library when it is not open yet.
TCurlSetopt CurlSetoptCall();
TCurlGetinfo CurlGetinfoCall();

template <class T>
CURLcode CurlSetOption(CURL* curl, CURLoption option, T value) {
  return CurlSetoptCall()(curl, option, value);
}

template <class T>
CURLcode CurlGetInfo(CURL* curl, CURLINFO info, T* target) {
  return CurlGetinfoCall()(curl, info, target);
}

}  // namespace kestrane
