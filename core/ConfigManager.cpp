/*
 * Keeps settings as attributes of a single CONFIG element in an XML file in the given folder, and
 * encrypts the values of secret keys with a protector whose key file lies beside it. The
 * constructor loads the file once; after that every read works on the in-memory document under the
 * mutex. Each change edits the document and saves it whole through an atomic write, and undoes the
 * edit if the save fails. TConfigManager holds one process-wide store, which Init must open before
 * Store is called.
 */
#include "core/ConfigManager.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/AppIdentity.h"
#include "core/AtomicFile.h"
#include "core/Convert.h"
#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/TextUtils.h"

namespace kestrane {

namespace {

constexpr const char* RootName = "CONFIG";

// Keys become attribute names; anything else would make the file unreadable at the next start.
void CheckKey(std::string_view key) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  bool valid = !key.empty() && letter(key.front());
  // Example: "Proxy.Port-2" passes, while "", "2Port" and "a b" throw: a name starts with a letter
  // or underscore and goes on with letters, digits, underscores, hyphens or dots.
  for (const char c : key) valid = valid && (letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.');
  if (!valid) throw std::invalid_argument("Invalid setting name: " + std::string(key));
}

// Attribute values are kept exactly: no whitespace folding on reading.
constexpr unsigned ParseOptions = (pugi::parse_default | pugi::parse_declaration) & ~pugi::parse_wconv_attribute;

class StringWriter final : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

}  // namespace

std::string ConfigFileName() { return LowerAscii(InternalName) + ".config"; }
std::string ConfigKeyFileName() { return LowerAscii(InternalName) + ".key"; }
bool IsSecretConfigKey(std::string_view key) { return key == "ProxyPass" || key == "VaultPassword"; }

TConfigStore::TConfigStore(std::filesystem::path folder, TEventLog* events)
    : file_(folder / ConfigFileName()), protector_(folder / ConfigKeyFileName()), events_(events) {
  CreatePrivateFolder(folder);
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return;  // no settings yet: every reader gets its default
    throw std::filesystem::filesystem_error("Cannot read the settings file", file_,
                                            std::error_code(errno, std::generic_category()));
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto result = document_.load_buffer(text.data(), text.size(), ParseOptions, pugi::encoding_utf8);
  if (!result) {
    throw EXmlReadError(fmt::format("{}: {} at offset {}", file_.string(), result.description(), result.offset));
  }
  // A well-formed file whose root is not CONFIG throws, so no store exists that could save over
  // it.
  if (std::string_view(document_.document_element().name()) != RootName) {
    throw EXmlReadError(fmt::format("{}: the root element is not {}", file_.string(), RootName));
  }
}

std::optional<std::string> TConfigStore::Read(std::string_view key) {
  const auto attribute = document_.document_element().attribute(std::string(key).c_str());
  if (!attribute) return std::nullopt;
  std::string stored = attribute.value();
  // Only secret keys holding text in the protected form are decrypted; a secret stored as plain
  // text is returned unchanged.
  if (!IsSecretConfigKey(key) || !TDataProtector::IsProtected(stored)) return stored;
  if (auto plain = protector_.Unprotect(stored, key)) return plain;
  // Read expects the caller to hold mutex_, as every getter does. The warning comes once for each
  // pair of key and stored text, so later reads stay quiet until the value changes.
  if (events_ != nullptr && warned_.insert(std::string(key) + "\n" + stored).second) {
    events_->Warning(fmt::format("The setting {} could not be decrypted and reads as empty until it is set again",
                                 key));
  }
  return std::string{};
}

std::string TConfigStore::GetString(std::string_view key, std::string_view fallback) {
  std::lock_guard guard(mutex_);
  auto value = Read(key);
  return value ? std::move(*value) : std::string(fallback);
}

std::int32_t TConfigStore::GetInteger(std::string_view key, std::int32_t fallback) {
  std::lock_guard guard(mutex_);
  const auto value = Read(key);
  if (!value) return fallback;
  // Text that is not an integer falls back in the same way as a missing value.
  return TryTextToInt(*value).value_or(fallback);
}

bool TConfigStore::GetBool(std::string_view key, bool fallback) {
  std::lock_guard guard(mutex_);
  const auto value = Read(key);
  if (!value) return fallback;
  // Case is ignored, so "TRUE" counts, while "1" or "yes" give the fallback.
  const auto lower = LowerAscii(*value);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return fallback;
}

void TConfigStore::SetString(std::string_view key, std::string_view value) {
  CheckKey(key);
  std::lock_guard guard(mutex_);
  Change(key, IsSecretConfigKey(key) ? protector_.Protect(value, key) : std::string(value));
}

void TConfigStore::SetBool(std::string_view key, bool value) {
  SetString(key, value ? "True" : "False");
}

void TConfigStore::Delete(std::string_view key) {
  CheckKey(key);
  std::lock_guard guard(mutex_);
  Change(key, std::nullopt);
}

bool TConfigStore::ApplyOption(std::string_view key, std::string_view value) {
  // An empty value changes nothing and returns false; "delete", in any case, removes the setting.
  if (value.empty()) return false;
  if (LowerAscii(value) == "delete") {
    Delete(key);
  } else {
    SetString(key, value);
  }
  return true;
}

// Sets (or with nullopt removes) the stored text and saves; on a failed save the document goes back
// to what the file still holds.
void TConfigStore::Change(std::string_view key, std::optional<std::string> stored) {
  const std::string name(key);
  auto root = document_.document_element();
  auto attribute = root.attribute(name.c_str());
  std::optional<std::string> previous;
  if (attribute) previous = attribute.value();
  if (!stored && !previous) return;  // nothing to remove: no reason to write (or create) the file

  const auto apply = [&](const std::optional<std::string>& text) {
    // A store opened without a file has no root, so the first change adds the declaration and the
    // CONFIG element.
    if (!root) {
      auto declaration = document_.prepend_child(pugi::node_declaration);
      declaration.append_attribute("version") = "1.0";
      declaration.append_attribute("encoding") = "UTF-8";
      root = document_.append_child(RootName);
    }
    auto current = root.attribute(name.c_str());
    if (!text) {
      root.remove_attribute(current);
      return;
    }
    if (!current) current = root.append_attribute(name.c_str());
    current.set_value(text->c_str());
  };

  apply(stored);
  try {
    Save();
  } catch (...) {
    // The rollback restores the old text, or removes the attribute when there was none; a root
    // that the first apply created stays.
    apply(previous);
    throw;
  }
}

void TConfigStore::Save() {
  StringWriter writer;
  document_.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
  WriteFileAtomically(file_, writer.text, 0600);
}

namespace {

std::unique_ptr<TConfigStore>& OpenStore() {
  // A function-local static gives one store per process; Init replaces any store opened before.
  static std::unique_ptr<TConfigStore> store;
  return store;
}

}  // namespace

void TConfigManager::Init(TEventLog* events) {
  OpenStore() = std::make_unique<TConfigStore>(GetUserDataFolder(), events);
}

TConfigStore& TConfigManager::Store() {
  auto& store = OpenStore();
  // Calling Store before Init throws instead of handing out a null reference.
  if (!store) throw Exception("The settings store is not open");
  return *store;
}

}  // namespace kestrane
