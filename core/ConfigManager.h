#pragma once
// The agent's settings between runs: one small XML file per user, root element CONFIG, one attribute
// per key, values as text. Every write saves the whole file at once (atomically); reads never write,
// and the file is created only by the first write. The secrets among the keys are stored protected for
// the user (TDataProtector); a clear value found in an older file still reads unchanged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/DataProtection.h"
#include "core/Exceptions.h"

namespace kestrane {

class TEventLog;

// The keys that command-line options may set, in the order of the start-up report.
inline constexpr std::array<std::string_view, 7> ConfigKeys{"ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass",
                                                            "ProxyAuth", "Port",      "ProxyAutoDetect"};

// "kestrane.config" (internal name in lower case).
std::string ConfigFileName();
// The key file that protects the secrets, beside the settings file.
std::string ConfigKeyFileName();
// ProxyPass and VaultPassword.
bool IsSecretConfigKey(std::string_view key);

// A settings file that is not well-formed XML, or not a settings document.
class EXmlReadError : public Exception {
 public:
  using Exception::Exception;
};

class TConfigStore {
 public:
  // Creates the folder (private) when missing and loads its settings file when there is one.
  // events receives the warning about a secret that cannot be decrypted; may be null.
  explicit TConfigStore(std::filesystem::path folder, TEventLog* events = nullptr);
  TConfigStore(const TConfigStore&) = delete;
  TConfigStore& operator=(const TConfigStore&) = delete;

  std::string GetString(std::string_view key, std::string_view fallback);
  // The text as a decimal 32-bit integer; fallback when absent or not an integer.
  std::int32_t GetInteger(std::string_view key, std::int32_t fallback);
  // "true"/"false" in any letter case; fallback for anything else.
  bool GetBool(std::string_view key, bool fallback);

  // Each saves the file; a failed save raises the file system's error and changes nothing.
  void SetString(std::string_view key, std::string_view value);
  void SetBool(std::string_view key, bool value);  // "True" / "False"
  void Delete(std::string_view key);

  // A --Key=value option: empty changes nothing (false), "delete" in any case deletes, else sets.
  bool ApplyOption(std::string_view key, std::string_view value);

  const std::filesystem::path& File() const { return file_; }

 private:
  std::optional<std::string> Read(std::string_view key);
  void Change(std::string_view key, std::optional<std::string> stored);
  void Save();

  std::mutex mutex_;
  std::filesystem::path file_;
  TDataProtector protector_;
  TEventLog* events_;
  pugi::xml_document document_;
  std::set<std::string> warned_;  // damaged secrets already reported, so repeated reads do not flood the log
};

// The one settings store of the program, opened at start-up in the per-user data folder.
class TConfigManager {
 public:
  TConfigManager() = delete;

  static void Init(TEventLog* events = nullptr);
  // The open store; throws when Init has not run.
  static TConfigStore& Store();

  static std::string GetString(std::string_view key, std::string_view fallback) {
    return Store().GetString(key, fallback);
  }
  static std::int32_t GetInteger(std::string_view key, std::int32_t fallback) {
    return Store().GetInteger(key, fallback);
  }
  static bool GetBool(std::string_view key, bool fallback) { return Store().GetBool(key, fallback); }
  static void SetString(std::string_view key, std::string_view value) { Store().SetString(key, value); }
  static void SetBool(std::string_view key, bool value) { Store().SetBool(key, value); }
  static void Delete(std::string_view key) { Store().Delete(key); }
  static bool ApplyOption(std::string_view key, std::string_view value) { return Store().ApplyOption(key, value); }
};

}  // namespace kestrane
