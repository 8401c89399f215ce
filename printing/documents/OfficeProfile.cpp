#include "printing/documents/OfficeProfile.h"

#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <system_error>

#include "core/DataFolders.h"

namespace kestrane {
namespace {

constexpr const char* kKeptPrefix = "office-profile-";

// What names the programs' installed versions: a new LibreOffice or helper gets a profile of its own.
std::string ProgramsStamp(const TOfficeTools& tools) {
  std::string key = tools.python;
  const auto add = [&key](const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    key += '\n' + real.string();
    key += ' ' + std::to_string(std::filesystem::last_write_time(real, error).time_since_epoch().count());
    key += ' ' + std::to_string(std::filesystem::file_size(real, error));
    return real;
  };
  add(tools.helper);
  add(add(tools.soffice).parent_path() / "versionrc");
  return fmt::format("{:016x}", std::hash<std::string>{}(key));
}

bool IsOwnFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

// Profiles of programs no longer installed.
void RemoveOthers(const std::filesystem::path& base, const std::filesystem::path& kept) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path() == kept || !name.starts_with(kKeptPrefix) || !IsOwnFolder(entry.path())) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

std::filesystem::path PristineOfficeProfile(const TOfficeTools& tools, TOfficeInstance::TClock::time_point deadline,
                                            const std::stop_token& stop) {
  std::filesystem::path base;
  try {
    base = tools.profiles.empty() ? GetPrivateTempFolder() : tools.profiles;
  } catch (const std::exception&) {
    return {};
  }
  const std::string stamp = ProgramsStamp(tools);
  const std::filesystem::path kept = base / (kKeptPrefix + stamp);
  if (IsOwnFolder(kept)) return kept;

  // Made under a name of its own and renamed once whole: an agent that ends meanwhile leaves no half
  // profile to be copied, and two agents making one at the same time both find a whole one.
  std::string pattern = (base / fmt::format(".{}{}-XXXXXX", kKeptPrefix, stamp)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const std::filesystem::path making = pattern;
  bool made = false;
  try {
    TOfficeInstance office(tools, {}, {}, making);
    made = office.Finish(deadline, stop);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(making, ignored);
    throw;
  }
  if (made && ::rename(making.c_str(), kept.c_str()) == 0) {
    RemoveOthers(base, kept);
    return kept;
  }
  std::error_code ignored;
  std::filesystem::remove_all(making, ignored);
  return IsOwnFolder(kept) ? kept : std::filesystem::path();
}

}  // namespace kestrane
