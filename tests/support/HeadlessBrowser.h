#pragma once
// The headless browsers of the end-to-end tests: found in one place, started with a profile and caches
// of their own below a scratch folder and the given HOME (where they keep their certificate stores), so
// they never touch the user's; stopped by their process id, with the helpers they started. Chromium
// trusts the NSS database in HOME; Firefox its profile, which must exist before the agent starts (as
// Firefox's own first start makes it), since the agent's start is what makes it trust the authority.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/ChildProcess.h"
#include "support/BackgroundProcess.h"

namespace kestrane::test {

enum class TBrowserKind { Chromium, Firefox };

inline const char* BrowserName(TBrowserKind kind) { return kind == TBrowserKind::Chromium ? "Chromium" : "Firefox"; }

// The browser itself before the distribution's start script: no system-wide flags creep in.
inline std::optional<std::filesystem::path> FindHeadlessBrowser(TBrowserKind kind = TBrowserKind::Chromium) {
  const std::vector<const char*> chromium{"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"};
  const std::vector<const char*> firefox{"/usr/lib/firefox-esr/firefox-esr", "/usr/bin/firefox-esr", "/usr/bin/firefox"};
  for (const char* path : kind == TBrowserKind::Chromium ? chromium : firefox)
    if (access(path, X_OK) == 0) return std::filesystem::path(path);
  return std::nullopt;
}

inline std::filesystem::path FirefoxProfile(const std::filesystem::path& home) {
  return home / ".mozilla/firefox/e2e.default-esr";
}

// Only loopback is reachable, and nothing may go looking further.
inline constexpr const char* kFirefoxPrefs = R"(user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.predictor.enabled", false);
user_pref("toolkit.telemetry.enabled", false);
)";

// A Firefox profile below HOME with an empty certificate database, as Firefox's first start leaves it.
inline void PrepareFirefoxProfile(const std::filesystem::path& home) {
  const auto profile = FirefoxProfile(home);
  std::filesystem::create_directories(profile);
  RunProcessChecked({"certutil", "-N", "-d", "sql:" + profile.string(), "--empty-password"});
  std::ofstream(profile / "user.js") << kFirefoxPrefs;
}

class THeadlessBrowser {
 public:
  THeadlessBrowser(const std::string& url, const std::filesystem::path& home, const std::filesystem::path& scratch)
      : THeadlessBrowser(TBrowserKind::Chromium, url, home, scratch) {}

  THeadlessBrowser(TBrowserKind kind, const std::string& url, const std::filesystem::path& home,
                   const std::filesystem::path& scratch)
      : log_(scratch / "browser.log") {
    const auto binary = FindHeadlessBrowser(kind);
    if (!binary) return;
    std::vector<std::string> arguments{"--headless", "--no-remote", "--profile", FirefoxProfile(home).string(), url};
    if (kind == TBrowserKind::Chromium) arguments = {"--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--disable-default-apps",
                                       "--disable-features=MediaRouter,DialMediaRouteProvider,OptimizationHints",
                                       "--user-data-dir=" + (scratch / "profile").string(),
                                       url};
    std::vector<std::string> environment;
    for (char** item = environ; *item != nullptr; ++item) {
      const std::string entry = *item;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
        environment.push_back(entry);
    }
    // The browser's own temporary folders (its single-instance socket among them) stay in the scratch
    // folder and go with it.
    std::filesystem::create_directories(scratch / "tmp");
    environment.push_back("TMPDIR=" + (scratch / "tmp").string());
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (scratch / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (scratch / "cache").string());
    process_.emplace(*binary, std::move(arguments), log_, std::move(environment));
  }
  THeadlessBrowser(const THeadlessBrowser&) = delete;
  THeadlessBrowser& operator=(const THeadlessBrowser&) = delete;

  // False when the browser is not installed or could not be started.
  bool Started() const { return process_ && process_->Started(); }
  const std::filesystem::path& Log() const { return log_; }

 private:
  std::filesystem::path log_;
  std::optional<TBackgroundProcess> process_;
};

}  // namespace kestrane::test
