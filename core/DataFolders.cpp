/*
 * Works out the agent's folders from environment variables that must hold absolute paths, falling
 * back to fixed places under HOME or to /var/lib, and appends the lower-case company/internal-name
 * subfolder. Only GetPrivateTempFolder creates anything on disk, through CreatePrivateFolder. That
 * function builds the parents, makes the last folder with mode 0700, checks with lstat that it is
 * a directory owned by the effective user, and narrows its mode when group or others hold any
 * bits.
 */
#include "core/DataFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/AppIdentity.h"
#include "core/TextUtils.h"

namespace kestrane {

namespace {

// The variable's value when it is an absolute path; relative values would depend on the working folder.
std::filesystem::path AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // An unset value and a relative value both give an empty path, which callers read as not set.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path HomeSubFolder(const char* sub, const char* purpose) {
  auto home = AbsoluteEnv("HOME");
  // A missing or relative HOME is an error, so the folders never fall back to paths under "/".
  if (home.empty()) throw EDataFolder(std::string("Cannot find the ") + purpose + " folder: HOME is not set");
  return home / sub;
}

}  // namespace

std::string GetAppDataSubFolder() { return LowerAscii(ShortCompanyName) + "/" + LowerAscii(InternalName) + "/"; }

std::filesystem::path GetLocalAppDataFolder() {
  if (auto base = AbsoluteEnv("LOCALAPPDATA"); !base.empty()) return base;
  if (auto base = AbsoluteEnv("XDG_DATA_HOME"); !base.empty()) return base;
  return HomeSubFolder(".local/share", "per-user data");
}

std::filesystem::path GetProgramDataFolder() {
  if (auto base = AbsoluteEnv("PROGRAMDATA"); !base.empty()) return base;
  return "/var/lib";
}

std::filesystem::path GetUserDataFolder() { return GetLocalAppDataFolder() / GetAppDataSubFolder(); }

std::filesystem::path GetMachineDataFolder() { return GetProgramDataFolder() / GetAppDataSubFolder(); }

std::filesystem::path GetPrivateTempFolder() {
  auto base = AbsoluteEnv("XDG_CACHE_HOME");
  if (base.empty()) base = HomeSubFolder(".cache", "temporary");
  // The trailing slash leaves an empty filename; CreatePrivateFolder allows for this by taking the
  // parent path as the leaf.
  auto folder = base / GetAppDataSubFolder() / "tmp/";
  CreatePrivateFolder(folder);
  return folder;
}

void CreatePrivateFolder(const std::filesystem::path& folder) {
  // For "/h/.cache/u/k/tmp/", has_filename is false, so the leaf is "/h/.cache/u/k/tmp": its
  // parents are created normally and only the leaf gets the 0700 mkdir.
  const auto leaf = folder.has_filename() ? folder : folder.parent_path();
  std::error_code error;
  std::filesystem::create_directories(leaf.parent_path(), error);
  if (error) throw std::filesystem::filesystem_error("Cannot create the folder", leaf.parent_path(), error);
  // EEXIST is accepted because the checks below decide whether an existing entry may be used.
  if (::mkdir(leaf.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("Cannot create the folder", leaf, std::error_code(errno, std::generic_category()));
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at the leaf fails S_ISDIR even when it points
  // to a directory.
  if (::lstat(leaf.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw EDataFolder("The folder " + leaf.string() + " is not a folder of this user");
  }
  // chmod runs only when a group or other bit is set, so an owned folder that was made with looser
  // modes ends up as 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(leaf.c_str(), 0700) != 0) {
    throw std::filesystem::filesystem_error("Cannot protect the folder", leaf, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace kestrane
