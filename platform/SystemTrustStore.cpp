/*
 * Finds the machine's anchor folder by checking the known ones under the trust paths in order
 * (Debian, then Fedora, then Arch) and builds the anchor file and refresh command from it.
 * InstallCAInSystemStore then creates the folder, writes the PEM and runs the command.
 */
#include "platform/SystemTrustStore.h"

#include "core/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FolderTree.h"

namespace kestrane {

namespace {

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

TSystemTrustStore DetectSystemTrustStore(const TTrustPaths& paths, std::string_view internalName) {
  const std::string name(internalName);
  // For the name "x", the anchor is .../ca-certificates/x/x_ca.crt; with a root prefix, --sysroot
  // points update-ca-certificates at that tree.
  if (const auto debian = paths.Under("/usr/local/share/ca-certificates"); IsFolder(debian)) {
    TSystemTrustStore store{"debian", debian / name / (name + "_ca.crt"), {"update-ca-certificates"}};
    if (!paths.rootPrefix.empty()) {
      store.refresh.push_back("--sysroot");
      store.refresh.push_back(paths.rootPrefix.string());
    }
    return store;
  }
  // The other families' tools cannot be pointed at a root prefix; refusing keeps a test run off the
  // machine's store.
  if (paths.rootPrefix.empty()) {
    if (const auto fedora = paths.Under("/etc/pki/ca-trust/source/anchors"); IsFolder(fedora))
      return {"fedora", fedora / (name + "_ca.pem"), {"update-ca-trust", "extract"}};
    if (const auto arch = paths.Under("/etc/ca-certificates/trust-source/anchors"); IsFolder(arch))
      return {"arch", arch / (name + "_ca.crt"), {"trust", "extract-compat"}};
  }
  throw ETrustStore("The system certificate store of this machine is not supported");
}

void InstallCAInSystemStore(const TTrustPaths& paths, std::string_view internalName, std::string_view caPem) {
  const TSystemTrustStore store = DetectSystemTrustStore(paths, internalName);
  // Debian's per-name subfolder may not exist yet, so it is made before the write.
  CreateFolderTree(store.anchorFile.parent_path(), 0755);
  WriteFileAtomically(store.anchorFile, caPem, 0644);
  RunProcessChecked(store.refresh);
}

}  // namespace kestrane
