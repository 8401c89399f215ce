#pragma once
// The one headless browser of the end-to-end tests: found in one place, started with a profile and
// caches of its own below a scratch folder and the given HOME (where it keeps its certificate store),
// so it never touches the user's; stopped by its process id, with the helpers it started.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"

namespace kestrane::test {

// The browser itself before the distribution's start script: no system-wide flags creep in.
inline std::optional<std::filesystem::path> FindHeadlessBrowser() {
  for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(path, X_OK) == 0) return std::filesystem::path(path);
  return std::nullopt;
}

class THeadlessBrowser {
 public:
  THeadlessBrowser(const std::string& url, const std::filesystem::path& home, const std::filesystem::path& scratch)
      : log_(scratch / "browser.log") {
    const auto binary = FindHeadlessBrowser();
    if (!binary) return;
    std::vector<std::string> arguments{"--headless",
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
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0) environment.push_back(entry);
    }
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
