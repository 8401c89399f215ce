#include "platform/proxy/PacScript.h"

#include <arpa/inet.h>
#include <duktape.h>
#include <netdb.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <sstream>

#include "core/CHandle.h"
#include "platform/system/AddrInfoPtr.h"

namespace kestrane {

namespace {

// The helper functions scripts expect; DNS lookups come from the two native functions below.
constexpr const char* kPacHelpers = R"JS(
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) { return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0; }
function dnsResolve(host) { var ip = __kResolve(host); return ip === '' ? null : ip; }
function isResolvable(host) { return __kResolve(host) !== ''; }
function myIpAddress() { return __kMyAddress(); }
function dnsDomainLevels(host) { return host.split('.').length - 1; }
function __kAddr(ip) {
  var b = ip.split('.');
  return (((b[0] & 255) << 24) | ((b[1] & 255) << 16) | ((b[2] & 255) << 8) | (b[3] & 255)) >>> 0;
}
function isInNet(host, pattern, mask) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(host) ? host : dnsResolve(host);
  if (ip === null || ip.indexOf(':') >= 0) return false;
  return ((__kAddr(ip) & __kAddr(mask)) >>> 0) == ((__kAddr(pattern) & __kAddr(mask)) >>> 0);
}
function shExpMatch(str, shexp) {
  var re = shexp.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(str);
}
function weekdayRange() { return false; }
function dateRange() { return false; }
function timeRange() { return false; }
)JS";

std::string Resolve(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return {};
  const AddrInfoPtr owner(found);
  std::array<char, INET_ADDRSTRLEN> text{};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size());
  return text.data();
}

duk_ret_t NativeResolve(duk_context* ctx) {
  const std::string ip = Resolve(duk_safe_to_string(ctx, 0));
  duk_push_string(ctx, ip.c_str());
  return 1;
}

duk_ret_t NativeMyAddress(duk_context* ctx) {
  std::array<char, 256> name{};
  std::string ip;
  if (gethostname(name.data(), name.size() - 1) == 0) ip = Resolve(name.data());
  duk_push_string(ctx, ip.empty() ? "127.0.0.1" : ip.c_str());
  return 1;
}

using HeapPtr = TCHandle<duk_context, duk_destroy_heap>;

std::string ErrorText(duk_context* ctx) { return duk_safe_to_string(ctx, -1); }

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string RunPacScript(const std::string& script, const std::string& url, const std::string& host) {
  HeapPtr heap(duk_create_heap_default());
  if (!heap) throw EPacScriptError("The script engine could not start");
  duk_context* ctx = heap.get();
  duk_push_c_function(ctx, &NativeResolve, 1);
  duk_put_global_string(ctx, "__kResolve");
  duk_push_c_function(ctx, &NativeMyAddress, 0);
  duk_put_global_string(ctx, "__kMyAddress");
  if (duk_peval_string(ctx, kPacHelpers) != 0) throw EPacScriptError("PAC helpers: " + ErrorText(ctx));
  duk_pop(ctx);
  if (duk_peval_lstring(ctx, script.data(), script.size()) != 0) throw EPacScriptError("PAC script: " + ErrorText(ctx));
  duk_pop(ctx);
  if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
    throw EPacScriptError("PAC script: FindProxyForURL is missing");
  duk_push_lstring(ctx, url.data(), url.size());
  duk_push_lstring(ctx, host.data(), host.size());
  if (duk_pcall(ctx, 2) != 0) throw EPacScriptError("FindProxyForURL: " + ErrorText(ctx));
  if (!duk_is_string(ctx, -1)) throw EPacScriptError("FindProxyForURL did not answer with a text");
  return duk_get_string(ctx, -1);
}

std::string PacAnswerToProxyList(const std::string& answer) {
  std::string list;
  std::istringstream entries(answer);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    const auto space = entry.find_first_of(" \t");
    std::string kind = entry.substr(0, space);
    for (auto& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kind == "DIRECT") break;
    if ((kind != "PROXY" && kind != "HTTP" && kind != "HTTPS") || space == std::string::npos) continue;
    if (!list.empty()) list += ';';
    list += Trim(entry.substr(space));
  }
  return list;
}

}  // namespace kestrane
