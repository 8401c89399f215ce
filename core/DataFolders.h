#pragma once
// Where the agent keeps its files. The bases come from the environment so that tests (and unusual
// desktops) can move them; a base that cannot be found is an error, never the file-system root.

#include <filesystem>
#include <string>

#include "core/Exceptions.h"

namespace kestrane {

class EDataFolder : public Exception {
 public:
  using Exception::Exception;
};

// "ulmex/kestrane/": short company name and internal name, in lower case.
std::string GetAppDataSubFolder();

// $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share (relative values are ignored).
std::filesystem::path GetLocalAppDataFolder();
// $PROGRAMDATA, else /var/lib.
std::filesystem::path GetProgramDataFolder();

// The per-user data folder (settings, site lists, certificates, event store) and the machine-wide one
// (vault). Neither is created here.
std::filesystem::path GetUserDataFolder();
std::filesystem::path GetMachineDataFolder();

// $XDG_CACHE_HOME (else $HOME/.cache) + "ulmex/kestrane/tmp/", created private. On disk on purpose:
// a large print job must not sit in RAM.
std::filesystem::path GetPrivateTempFolder();

// Creates the folder and its missing parents; the folder itself is made 0700, and it must be a real
// directory owned by this user (not a link someone planted), else EDataFolder.
void CreatePrivateFolder(const std::filesystem::path& folder);

}  // namespace kestrane
