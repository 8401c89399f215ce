#pragma once
// A machine of its own for the agent under test: the vault's sandbox (machine-wide folder, system
// store and Firefox below a temporary root), the user's home, data and runtime folders, and no display.
// The environment points there for the object's life.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/certificates/CertTestSupport.h"
#include "fixtures/SaneTestConfig.h"
#include "support/ScopedEnv.h"

namespace kestrane::test {

class TAgentMachine {
 public:
  TAgentMachine() {
    std::filesystem::create_directories(RuntimeFolder());
    ::chmod(RuntimeFolder().c_str(), 0700);
    const std::pair<const char*, std::optional<std::string>> settings[] = {
        {"KESTRANE_SYSROOT", machine_.Root().string()},
        {"PROGRAMDATA", (machine_.Root() / "var/lib").string()},
        {"HOME", machine_.Home().string()},
        {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"LOCALAPPDATA", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt},
        {"LANG", std::nullopt},
        {"SUDO_USER", std::nullopt},
        {"PKEXEC_UID", std::nullopt},
    };
    for (const auto& [name, value] : settings) env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  // The one-time administrator install, as the agent's own --reinstall-certificates does it.
  void InstallVault() {
    auto options = machine_.Options(true);
    options.nssNickname = "Ulmex Kestrane CA";
    InstallCertificates(options);
  }

  const std::filesystem::path& Root() const { return machine_.Root(); }
  std::filesystem::path Home() const { return machine_.Home(); }
  std::filesystem::path UserData() const { return machine_.UserData(); }
  std::filesystem::path RuntimeFolder() const { return machine_.Root() / "run/user"; }
  std::filesystem::path SettingsFile() const { return UserData() / "kestrane.config"; }
  std::filesystem::path EventStore() const { return UserData() / "events.jsonl"; }
  std::filesystem::path VaultFile() const { return machine_.DefaultVault(); }
  std::filesystem::path CACopy() const { return UserData() / "ca/kestrane_ca.cer"; }
  std::filesystem::path TempFolder() const { return Home() / ".cache/ulmex/kestrane/tmp"; }

 private:
  testing::TVaultMachine machine_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  // The agent's scanners watcher sees only SANE's test backend, never the machine's scanners.
  TSaneTestConfig sane_;
};

}  // namespace kestrane::test
