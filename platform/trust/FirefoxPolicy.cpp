/*
 * Reads, rewrites and checks the Firefox enterprise policy file so that
 * policies.Certificates.Install lists a CA PEM path. GetFirefoxPolicyFile chooses the file, and
 * UpdateFirefoxPolicyDocument computes the new JSON from text alone. EnableFirefoxEnterpriseRoots
 * ties these together in order: read (a missing file reads as "{}"), update, back up unusable
 * bytes, then replace the file only when something changed. FirefoxPolicyInstalls is the read-only
 * check and walks the same member path.
 */
#include "platform/trust/FirefoxPolicy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/system/FolderTree.h"
#include "platform/system/SmallFile.h"

namespace kestrane {

namespace {

// Policy files are small; a huge one is treated as unreadable rather than loaded whole.
constexpr std::size_t kMaxPolicySize = 4 * 1024 * 1024;

// Any error, such as permission denied on a parent folder, counts as not existing.
bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The file's bytes, or "{}" when it does not exist.
std::string ReadPolicyFile(const std::filesystem::path& path) {
  std::string text;
  if (ReadSmallFile(path, kMaxPolicySize, text)) return text;
  // errno is the one left by the failed ReadSmallFile; only a missing file becomes an empty
  // object, and every other error throws.
  if (errno == ENOENT) return "{}";
  throw ETrustStore("Cannot read " + path.string() + ": " + std::strerror(errno));
}

// An object member, made an object when it is missing; false when it exists as something else.
bool ObjectMember(Json& parent, const char* key, Json*& member) {
  // operator[] inserts the missing member; a present non-object is left in place, and member still
  // points at it so the caller can overwrite it.
  if (!parent.contains(key)) parent[key] = Json::object();
  member = &parent[key];
  return member->is_object();
}

// The local date in %Y%m%d form, used only to name the backup file.
std::string TodayYyyymmdd() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 16> text{};
  std::strftime(text.data(), text.size(), "%Y%m%d", &local);
  return text.data();
}

}  // namespace

std::filesystem::path GetFirefoxInstallDir(const TTrustPaths& paths) {
  // Tried in this order under the root prefix, so firefox-esr wins when several are installed.
  for (const char* dir : {"/usr/lib/firefox-esr", "/usr/lib/firefox", "/usr/lib64/firefox", "/opt/firefox"}) {
    std::error_code error;
    if (const auto path = paths.Under(dir); std::filesystem::is_directory(path, error)) return path;
  }
  return {};
}

std::filesystem::path GetFirefoxPolicyFile(const TTrustPaths& paths) {
  if (const auto system = paths.Under("/etc/firefox/policies/policies.json"); Exists(system)) return system;
  const auto install = GetFirefoxInstallDir(paths);
  if (install.empty()) return {};
  return install / "distribution" / "policies.json";
}

TPolicyUpdate UpdateFirefoxPolicyDocument(std::string_view current, const std::string& caPemPath) {
  TPolicyUpdate update;
  // Parsing without exceptions gives a non-object for invalid text, so "garbage" or "[1]" both
  // count as unusable and the update starts from {}.
  Json document = Json::parse(current, nullptr, false);
  update.unusable = !document.is_object();
  if (update.unusable) document = Json::object();
  // A snapshot for comparison: a file whose Install already holds the path and which already has
  // ImportEnterpriseRoots leaves changed false.
  const Json before = document;

  Json* policies = nullptr;
  Json* certificates = nullptr;
  // A policies or Certificates member that is not an object is not a policy Firefox can use: it is
  // replaced, and the file is kept in the backup like an unreadable one.
  if (!ObjectMember(document, "policies", policies)) {
    update.unusable = true;
    *policies = Json::object();
  }
  if (!ObjectMember(*policies, "Certificates", certificates)) {
    update.unusable = true;
    *certificates = Json::object();
  }
  // An existing ImportEnterpriseRoots is kept as it is, even when it is false.
  if (!certificates->contains("ImportEnterpriseRoots")) (*certificates)["ImportEnterpriseRoots"] = true;
  Json& install = (*certificates)["Install"];
  if (!install.is_array()) {
    // A missing Install was just created as null by operator[] and is not a fault; any other
    // non-array value, such as a string, marks the file unusable.
    if (!install.is_null()) update.unusable = true;
    install = Json::array();
  }
  bool listed = false;
  // The match is an exact string comparison, so a differently spelled path to the same file is
  // added again.
  for (const Json& entry : install) listed = listed || (entry.is_string() && entry.get<std::string>() == caPemPath);
  if (!listed) install.push_back(caPemPath);
  update.changed = update.unusable || document != before;
  // Compact output (indent -1); invalid UTF-8 in existing strings is replaced instead of making
  // dump throw.
  update.document = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  return update;
}

bool FirefoxPolicyInstalls(const TTrustPaths& paths, const std::filesystem::path& caPemPath) {
  const auto file = GetFirefoxPolicyFile(paths);
  std::string text;
  // The PEM file must exist too: a policy that names a missing file does not count.
  if (file.empty() || !Exists(caPemPath) || !ReadSmallFile(file, kMaxPolicySize, text)) return false;
  const Json document = Json::parse(text, nullptr, false);
  const Json* install = &document;
  for (const char* key : {"policies", "Certificates", "Install"}) {
    // Unparsable text, a missing level or a non-object anywhere on the path answers false.
    if (!install->is_object() || !install->contains(key)) return false;
    install = &(*install)[key];
  }
  if (!install->is_array()) return false;
  return std::any_of(install->begin(), install->end(),
                     [&](const Json& entry) { return entry.is_string() && entry.get<std::string>() == caPemPath.string(); });
}

void EnableFirefoxEnterpriseRoots(const TTrustPaths& paths, const std::filesystem::path& caPemPath) {
  try {
    const auto file = GetFirefoxPolicyFile(paths);
    if (file.empty()) return;
    // The distribution folder may not exist yet below the install directory, so it is created
    // first.
    CreateFolderTree(file.parent_path(), 0755);
    const std::string current = ReadPolicyFile(file);
    const TPolicyUpdate update = UpdateFirefoxPolicyDocument(current, caPemPath.string());
    // The backup is written before the rewrite, so the original bytes survive even if the rewrite
    // fails.
    if (update.unusable) WriteFileAtomically(file.string() + "." + TodayYyyymmdd() + ".bak", current, 0644);
    if (update.changed) WriteFileAtomically(file, update.document, 0644);
  } catch (const std::exception& error) {
    // Filesystem and JSON exceptions are caught as well, so callers see only ETrustStore.
    throw ETrustStore(std::string("Error trying to set the Firefox policies.json file:\r\n") + error.what());
  }
}

}  // namespace kestrane
