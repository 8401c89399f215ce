#include "platform/trust/SystemTrustStore.h"

#include "core/AtomicFile.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/FolderTree.h"
#include "platform/system/SmallFile.h"

namespace kestrane {

namespace {

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Every location is given on its own rather than through --sysroot, which only newer releases of
// update-ca-certificates know (older ones print their usage for it and exit 0).
std::vector<std::string> DebianRefresh(const TTrustPaths& paths) {
  std::vector<std::string> argv{"update-ca-certificates"};
  if (paths.rootPrefix.empty()) return argv;
  const std::pair<const char*, const char*> locations[] = {
      {"--certsconf", "/etc/ca-certificates.conf"},
      {"--certsdir", "/usr/share/ca-certificates"},
      {"--localcertsdir", "/usr/local/share/ca-certificates"},
      {"--etccertsdir", "/etc/ssl/certs"},
      {"--hooksdir", "/etc/ca-certificates/update.d"},
  };
  for (const auto& [option, location] : locations) {
    argv.emplace_back(option);
    argv.push_back(paths.Under(location).string());
  }
  return argv;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') result += c;
  return result;
}

// A distribution bundle is a few hundred kilobytes; ours must fit whatever a machine adds to it.
constexpr std::size_t kMaxBundleSize = 64 * 1024 * 1024;

}  // namespace

TSystemTrustStore DetectSystemTrustStore(const TTrustPaths& paths, std::string_view internalName) {
  const std::string name(internalName);
  if (const auto debian = paths.Under("/usr/local/share/ca-certificates"); IsFolder(debian))
    return {"debian", debian / name / (name + "_ca.crt"), DebianRefresh(paths),
            paths.Under("/etc/ssl/certs/ca-certificates.crt")};
  // The other families' tools cannot be pointed at a root prefix; refusing keeps a test run off the
  // machine's store.
  if (paths.rootPrefix.empty()) {
    if (const auto fedora = paths.Under("/etc/pki/ca-trust/source/anchors"); IsFolder(fedora))
      return {"fedora", fedora / (name + "_ca.pem"), {"update-ca-trust", "extract"},
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
    if (const auto arch = paths.Under("/etc/ca-certificates/trust-source/anchors"); IsFolder(arch))
      return {"arch", arch / (name + "_ca.crt"), {"trust", "extract-compat"},
              "/etc/ca-certificates/extracted/tls-ca-bundle.pem"};
  }
  throw ETrustStore("The system certificate store of this machine is not supported");
}

bool BundleHoldsCertificate(std::string_view bundle, std::string_view caPem) {
  const std::string body = WithoutLineBreaks(caPem);
  return !body.empty() && WithoutLineBreaks(bundle).find(body) != std::string::npos;
}

void InstallCAInSystemStore(const TTrustPaths& paths, std::string_view internalName, std::string_view caPem) {
  const TSystemTrustStore store = DetectSystemTrustStore(paths, internalName);
  CreateFolderTree(store.anchorFile.parent_path(), 0755);
  WriteFileAtomically(store.anchorFile, caPem, 0644);
  RunProcessChecked(store.refresh);
  // A missing or unreadable bundle is the same failure: the store's users cannot see the authority.
  std::string bundle;
  if (!ReadSmallFile(store.bundle, kMaxBundleSize, bundle) || !BundleHoldsCertificate(bundle, caPem))
    throw ETrustStore("The " + store.family + " system certificate store (" + store.bundle.string() +
                      ") does not hold the authority after " + store.refresh.front() + " ran");
}

}  // namespace kestrane
