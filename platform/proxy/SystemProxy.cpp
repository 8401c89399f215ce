#include "platform/proxy/SystemProxy.h"
#include "core/TextUtils.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/CHandle.h"
#include "core/HTTPClient.h"
#include "platform/proxy/PacScript.h"
#include "platform/system/GLibHandles.h"

namespace kestrane {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

using SchemaPtr = TCHandle<GSettingsSchema, g_settings_schema_unref>;

std::string TakeString(gchar* text) {
  GCharPtr owner(text);
  return text != nullptr ? std::string(text) : std::string{};
}

enum class TConfigKind { None, Fixed, Script, AutoDetect };

struct TDesktopConfig {
  TConfigKind kind = TConfigKind::None;
  std::string proxy;
  std::string bypass;
  std::string scriptUrl;
};

std::string SchemeOf(const std::string& url) {
  const auto colon = url.find("://");
  const std::string scheme = colon == std::string::npos ? std::string{} : LowerAscii(url.substr(0, colon));
  return scheme == "https" ? "https" : "http";
}

std::string HostOf(const std::string& url) {
  const auto colon = url.find("://");
  std::string rest = colon == std::string::npos ? url : url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

std::optional<TDesktopConfig> ReadGnomeConfig() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  SchemaPtr schema(g_settings_schema_source_lookup(source, kProxySchema, TRUE));
  if (!schema) return std::nullopt;
  GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  const std::string mode = TakeString(g_settings_get_string(settings.get(), "mode"));
  TDesktopConfig config;
  if (mode == "auto") {
    config.scriptUrl = TakeString(g_settings_get_string(settings.get(), "autoconfig-url"));
    config.kind = config.scriptUrl.empty() ? TConfigKind::AutoDetect : TConfigKind::Script;
    return config;
  }
  if (mode != "manual") return std::nullopt;
  config.kind = TConfigKind::Fixed;
  for (const char* scheme : {"http", "https"}) {
    GObjectPtr<GSettings> child(g_settings_get_child(settings.get(), scheme));
    const std::string host = TakeString(g_settings_get_string(child.get(), "host"));
    const int port = g_settings_get_int(child.get(), "port");
    if (host.empty()) continue;
    if (!config.proxy.empty()) config.proxy += ';';
    config.proxy += std::string(scheme) + "=" + host + (port > 0 ? ":" + std::to_string(port) : "");
  }
  GStrvPtr ignore(g_settings_get_strv(settings.get(), "ignore-hosts"));
  for (gchar** host = ignore.get(); host != nullptr && *host != nullptr; ++host) {
    if (!config.bypass.empty()) config.bypass += ';';
    config.bypass += *host;
  }
  return config;
}

std::string Env(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower); value != nullptr && *value != '\0') return value;
  if (const char* value = std::getenv(upper); value != nullptr && *value != '\0') return value;
  return {};
}

// http_proxy="http://user:secret@host:3128/": the host and port only; credentials come from the settings.
std::string ProxyFromEnvValue(std::string value) {
  if (const auto scheme = value.find("://"); scheme != std::string::npos) value = value.substr(scheme + 3);
  value = value.substr(0, value.find('/'));
  if (const auto at = value.rfind('@'); at != std::string::npos) value = value.substr(at + 1);
  return value;
}

std::optional<TDesktopConfig> ReadEnvironmentConfig() {
  TDesktopConfig config;
  const std::string all = Env("all_proxy", "ALL_PROXY");
  for (const auto& [scheme, value] : {std::pair{"http", Env("http_proxy", "HTTP_PROXY")},
                                      std::pair{"https", Env("https_proxy", "HTTPS_PROXY")}}) {
    const std::string chosen = value.empty() ? all : value;
    if (chosen.empty()) continue;
    if (!config.proxy.empty()) config.proxy += ';';
    config.proxy += std::string(scheme) + "=" + ProxyFromEnvValue(chosen);
  }
  if (config.proxy.empty()) return std::nullopt;
  config.kind = TConfigKind::Fixed;
  std::string bypass = Env("no_proxy", "NO_PROXY");
  for (auto& c : bypass)
    if (c == ',') c = ';';
  config.bypass = bypass;
  return config;
}

std::optional<std::string> FetchScript(const std::string& url) {
  if (url.rfind("file://", 0) == 0) {
    std::ifstream file(url.substr(7), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  TMemoryStream body;
  HTTPClient client;  // scripts are fetched directly, never through a proxy
  const auto status = client.Get(url, {}, &body);
  if (status < 200 || status > 299) return std::nullopt;
  return std::string(body.Bytes().begin(), body.Bytes().end());
}

}  // namespace

int SystemProxyLookup(const std::string& url, TProxyInfo& info, const TProxyDiscoveryOptions& options) {
  info = TProxyInfo{};
  std::optional<TDesktopConfig> config = ReadGnomeConfig();
  if (!config) config = ReadEnvironmentConfig();
  if (!config) return 0;

  if (config->kind == TConfigKind::Fixed) {
    info.Proxy = config->proxy;
    info.ProxyBypass = config->bypass;
  } else {
    const bool detect = config->kind == TConfigKind::AutoDetect;
    const auto script = FetchScript(detect ? options.WpadUrl : config->scriptUrl);
    if (!script) return detect ? kProxyAutoDetectFailed : kProxyScriptDownload;
    try {
      info.Proxy = PacAnswerToProxyList(RunPacScript(*script, url, HostOf(url)));
    } catch (const EPacScriptError&) {
      return kProxyScriptError;
    }
    info.AutoDetected = true;
  }
  if (!info.Proxy.empty()) ChooseProxyForScheme(SchemeOf(url), info);
  return 0;
}

}  // namespace kestrane
