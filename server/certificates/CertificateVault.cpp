/*
 * Finds, creates, repairs, renews and trusts the certificate authority kept in a
 * password-protected PKCS#12 vault that a group of users shares. Opening reads the vault, creating
 * or repairing the default one when needed, then writes the user's copy of the authority. Trusting
 * imports that authority into the user's NSS and Firefox stores and, for an administrator creating
 * a vault, into the system store. Creation and the folder, group and password setup need an
 * administrator; others get warnings or errors that say what to run.
 */
#include "server/certificates/CertificateVault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <openssl/rand.h>

#include "core/AppIdentity.h"
#include "core/AtomicFile.h"
#include "platform/trust/AgentGroup.h"
#include "platform/trust/FirefoxPolicy.h"
#include "platform/trust/FirefoxProfiles.h"
#include "platform/system/FolderTree.h"
#include "platform/trust/NssTrustStore.h"
#include "platform/system/SmallFile.h"
#include "platform/trust/SystemTrustStore.h"
#include "server/certificates/CertificateFiles.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/Certificates.h"

namespace kestrane {

namespace {

constexpr std::size_t kPasswordLength = 32;
constexpr std::size_t kMaxVaultSize = 1024 * 1024;
// A default vault whose authority ends within this many days of now is renewed by an administrator
// and only warned about otherwise.
constexpr int kRenewalDays = 15;

// A file that is there but hidden from this user (a folder of the agent's group it is not a member of)
// counts as existing: opening it then reports the real problem.
bool Exists(const std::filesystem::path& path) {
  struct stat info {};
  // Only ENOENT counts as absent: a stat that fails with EACCES, for example, still reports true.
  return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A vault in the agent's group's folder that this user may not read: the user is not a member, or became
// one after this login began (a process carries the groups its login gave it).
bool HiddenByGroup(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) != 0 && errno == EACCES; }

[[noreturn]] void ThrowHiddenByGroup(const TVaultOptions& options, const std::filesystem::path& path) {
  const std::string user = UserNameOf(::geteuid());
  const std::string& group = options.groupName;
  std::string text = fmt::format("The certificate vault {} cannot be read by the user {}: only the members of the group "
                                 "{} may read it. ", path.string(), user, group);
  // The advice depends on whether the user already belongs to the group: a member only needs a new
  // login, a non-member needs usermod first.
  if (IsGroupMember(group, user, TGroupPaths{options.trust.rootPrefix})) {
    text += fmt::format("{} is a member, but this login began before that, and a new group membership takes effect "
                        "only at the next login: log out and in again, then start the agent again.",
                        user);
  } else {
    text += fmt::format("As root, run: usermod -a -G {} {}; then log out and in again as {} (a new group membership "
                        "takes effect only at the next login) and start the agent again.",
                        group, user, user);
  }
  throw EVaultError(text);
}

// A missing isUserAdmin callback counts as not an administrator.
bool IsAdmin(const TVaultOptions& options) { return options.isUserAdmin && options.isUserAdmin(); }

void Warn(const TVaultOptions& options, const std::string& text) {
  if (options.warn) options.warn(text);
}

std::string WithPath(const char* text, const std::filesystem::path& path) { return fmt::sprintf(text, path.string()); }

std::string RandomPassword() {
  std::string password;
  // Bytes 188 to 255 are discarded, so each of the 94 characters is reached by exactly two byte
  // values; byte 100, for example, gives '!' + 6.
  while (password.size() < kPasswordLength) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) throw EVaultError("The random generator failed");
    if (byte >= 188) continue;  // 2 * 94 keeps the draw uniform over '!'..'~'
    password += static_cast<char>('!' + byte % 94);
  }
  return password;
}

// Members of the group read the vault; new files in the folder take its group (set-group-id folder).
void GiveToGroup(const std::filesystem::path& path, gid_t gid, mode_t mode) {
  // A uid of -1 leaves the owner unchanged; only the group and the mode change.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw EVaultError("Cannot set the access rights of " + path.string() + ": " + std::strerror(errno));
}

// The install step: group, folder and default password. Root only.
gid_t PrepareVaultFolder(const TVaultOptions& options, const std::filesystem::path& vaultPath) {
  // Every GiveToGroup below needs this group id, so the group is ensured first.
  const gid_t gid = EnsureAgentGroup(options.groupName, options.invokingUser, TGroupPaths{options.trust.rootPrefix});
  const auto folder = GetVaultFolder(options);
  CreateFolderTree(folder, 0755);
  // 02750 sets the set-group-id bit so files made here take the group, with rwx for the owner, r-x
  // for the group and nothing for others.
  GiveToGroup(folder, gid, 02750);
  if (vaultPath.parent_path() != folder) CreateFolderTree(vaultPath.parent_path(), 0755);
  const auto passwordPath = GetDefaultVaultPasswordPath(options);
  // An existing password file is kept, since a new password would no longer open the vault already
  // written with the old one.
  if (!Exists(passwordPath)) {
    WriteFileAtomically(passwordPath, RandomPassword(), 0640);
    GiveToGroup(passwordPath, gid, 0640);
  }
  return gid;
}

void WriteCACopy(const TVaultOptions& options, const TCertificate& ca) {
  try {
    WriteCertificateCopy(GetCACopyPath(options.userDataFolder), ca.Cert());
  } catch (const std::exception&) {
    // Any failure to write the copy, whatever its cause, surfaces as the single kVaultCopyFailed
    // message.
    throw EVaultError(kVaultCopyFailed);
  }
}

enum class TReadFailure { None, Open, NotPkcs12, Locked };

struct TReadResult {
  std::unique_ptr<TCertificateStorage> storage;
  TReadFailure failure = TReadFailure::None;
};

// Only the file read and the two PKCS#12 errors become failure codes; a password file that cannot
// be read throws EVaultError straight out.
TReadResult ReadVault(const std::filesystem::path& path, const TVaultOptions& options) {
  std::string bytes;
  if (!ReadSmallFile(path, kMaxVaultSize, bytes)) return {nullptr, TReadFailure::Open};
  const std::string password = GetVaultPassword(options);
  try {
    return {TCertificateStorage::FromPkcs12(bytes, password), TReadFailure::None};
  } catch (const ENotPkcs12&) {
    return {nullptr, TReadFailure::NotPkcs12};
  } catch (const EPkcs12Locked&) {
    return {nullptr, TReadFailure::Locked};
  }
}

bool ExpiresSoon(const TCertificate& ca) {
  // Now plus 15 days in seconds; X509_cmp_time is negative when notAfter falls before that, so an
  // authority ending in 10 days counts and one ending in 20 does not.
  std::time_t limit = std::time(nullptr) + static_cast<std::time_t>(kRenewalDays) * 24 * 60 * 60;
  return X509_cmp_time(X509_get0_notAfter(ca.Cert()), &limit) < 0;
}

std::string NotAfterText(const TCertificate& ca) {
  std::tm when{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(ca.Cert()), &when) != 1) return "an unknown date";
  return fmt::format("{:04}-{:02}-{:02}", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
}

std::filesystem::path SystemAnchorFile(const TTrustPaths& paths) {
  return DetectSystemTrustStore(paths, InternalName).anchorFile;
}

void InstallInSystemTrust(const TCertificateStorage& storage, const TTrustPaths& paths) {
  InstallCAInSystemStore(storage, paths);
  EnableFirefoxEnterpriseRoots(paths, SystemAnchorFile(paths));
}

// Order: create a missing default vault or refuse a missing custom one, explain a file hidden by
// the group, read, repair a default file that is not PKCS#12, renew a default authority near its
// end, then write the user's copy of the authority that was loaded.
TOpenedVault LoadVaultOnce(const TVaultOptions& options) {
  const auto path = GetVaultPath(options);
  const bool isDefault = IsDefaultVault(path);
  TOpenedVault loaded;
  if (!Exists(path)) {
    if (!isDefault) throw EVaultError(WithPath(kVaultMissing, path));
    CreateVault(options);
    loaded.created = true;
  }

  // Checked after creation, so a file this login cannot read gets the group advice instead of a
  // plain open failure.
  if (HiddenByGroup(path)) ThrowHiddenByGroup(options, path);
  TReadResult read = ReadVault(path, options);
  if (read.failure == TReadFailure::NotPkcs12 && isDefault && !loaded.created) {
    // Only a file that is not PKCS#12 at all is repaired; one that other users' password opens is never
    // replaced because this user's password does not.
    CreateVault(options);
    loaded.created = true;
    read = ReadVault(path, options);
    if (read.failure != TReadFailure::None) throw EVaultError(WithPath(kVaultRepairFailed, path));
  }
  switch (read.failure) {
    case TReadFailure::None:
      break;
    case TReadFailure::Open:
      throw EVaultError(WithPath(kVaultOpenFailed, path));
    case TReadFailure::NotPkcs12:
    case TReadFailure::Locked:
      // A vault made in this call that still fails is reported as a failed repair; an older one is
      // reported invalid, including when only the password is wrong.
      throw EVaultError(WithPath(loaded.created ? kVaultRepairFailed : kVaultInvalid, path));
  }
  loaded.storage = std::move(read.storage);

  if (isDefault && !loaded.created && ExpiresSoon(loaded.storage->First())) {
    if (IsAdmin(options)) {
      CreateVault(options);
      loaded.created = true;
      read = ReadVault(path, options);
      if (read.failure != TReadFailure::None) throw EVaultError(WithPath(kVaultRepairFailed, path));
      loaded.storage = std::move(read.storage);
    } else {
      // A non-administrator keeps the old authority and only gets a warning that gives its end
      // date.
      Warn(options, fmt::format("The certificate authority of the vault {} expires on {}. Please run the app as "
                                "Admin once to renew it.",
                                path.string(), NotAfterText(loaded.storage->First())));
    }
  }
  // Runs on every successful open, so the user's copy follows the vault even after another user
  // renewed it.
  WriteCACopy(options, loaded.storage->First());
  return loaded;
}

// Whether the administrator's policy makes every Firefox profile trust the system store's copy.
bool FirefoxPolicyTrusts(const TTrustPaths& paths) {
  try {
    return FirefoxPolicyInstalls(paths, SystemAnchorFile(paths));
  } catch (const std::exception&) {
    return false;  // no known system store: the policy has nothing it could name
  }
}

// The user's NSS database and Firefox profiles; how many Firefox profiles trust the authority now.
int ImportForUser(const TVaultOptions& options, const TCertificateStorage& storage) {
  const std::string pem = CertificateToPem(storage.First().Cert());
  try {
    // A failed NSS import is only a warning, so the Firefox profiles are still tried.
    ImportCAIntoNssDatabase(options.trust.home, pem, options.nssNickname);
  } catch (const std::exception& error) {
    Warn(options, std::string("The certificate authority could not be added to the NSS database: ") + error.what());
  }
  const TFirefoxImport firefox = ImportCAIntoFirefoxProfiles(options.trust.home, pem, options.nssNickname);
  for (const std::string& failure : firefox.failures)
    Warn(options, "The certificate authority could not be added to the Firefox profile " + failure);
  return firefox.trusted;
}

// Called after the administrator's policy was written, when there is one to write.
void WarnWhenFirefoxTrustsNothing(const TVaultOptions& options, int trustingProfiles) {
  // No warning when a profile trusts the authority, when no Firefox installation is found, or when
  // the administrator's policy already covers every profile.
  if (trustingProfiles > 0 || GetFirefoxInstallDir(options.trust).empty() || FirefoxPolicyTrusts(options.trust)) return;
  Warn(options, fmt::format("Firefox does not trust the certificate authority yet, so pages in Firefox cannot "
                            "connect. Start Firefox once and then start the agent again, or run: {}",
                            options.installCommand));
}

}  // namespace

std::filesystem::path GetVaultFolder(const TVaultOptions& options) { return options.machineFolder / options.shortVersion; }

std::filesystem::path GetVaultPath(const TVaultOptions& options) {
  // An edition product always uses vault.db in the version folder; otherwise a configured path is
  // used when it is not empty.
  if (options.editionProduct || options.vaultFilePath.empty()) return GetVaultFolder(options) / "vault.db";
  return options.vaultFilePath;
}

bool VaultFileExists(const TVaultOptions& options) { return Exists(GetVaultPath(options)); }

std::filesystem::path GetDefaultVaultPasswordPath(const TVaultOptions& options) {
  return GetVaultFolder(options) / "vault.secret";
}

std::string GetVaultPassword(const TVaultOptions& options) {
  // Same rule as GetVaultPath: a configured password counts only outside an edition product and
  // when it is not empty.
  if (!options.editionProduct && !options.vaultPassword.empty()) return options.vaultPassword;
  const auto path = GetDefaultVaultPasswordPath(options);
  std::string password;
  if (!ReadSmallFile(path, 4096, password))
    throw EVaultError("Could not read the default vault password file `" + path.string() + "`: " + std::strerror(errno));
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  if (password.empty()) throw EVaultError("The default vault password file `" + path.string() + "` is empty");
  return password;
}

// Only the end of the name is tested, so any path ending in vault.db, configured or not, takes the
// default vault's create, repair and renewal paths.
bool IsDefaultVault(const std::filesystem::path& path) { return path.string().ends_with("vault.db"); }

void CreateVault(const TVaultOptions& options) {
  // The administrator check runs before any folder or file is touched.
  if (!IsAdmin(options)) throw EVaultError(kVaultNonAdmin);
  try {
    const auto path = GetVaultPath(options);
    const gid_t gid = PrepareVaultFolder(options, path);
    TCertificateStorage storage;
    storage.Add(CreateCACertificate());
    WriteCACopy(options, storage.First());
    try {
      WriteFileAtomically(path, storage.ToPkcs12(GetVaultPassword(options)), 0640);
      GiveToGroup(path, gid, 0640);
    } catch (const std::exception&) {
      // Write failures take this message, and the outer catch then adds the kVaultCreateFailed
      // prefix, so every failure here ends as one EVaultError.
      throw EVaultError(kVaultWriteFailed);
    }
  } catch (const std::exception& error) {
    throw EVaultError(std::string(kVaultCreateFailed) + error.what());
  }
}

TOpenedVault OpenVault(const TVaultOptions& options) { return LoadVaultOnce(options); }

void TrustVault(const TVaultOptions& options, const TCertificateStorage& storage, bool created) {
  const int firefoxProfiles = ImportForUser(options, storage);
  // Only an administrator creating a vault installs it into the system store; a failure there is a
  // warning, not an error.
  if (created && IsAdmin(options)) {
    try {
      InstallInSystemTrust(storage, options.trust);
    } catch (const std::exception& error) {
      Warn(options, std::string("The new certificate authority could not be installed: ") + error.what());
    }
  }
  WarnWhenFirefoxTrustsNothing(options, firefoxProfiles);
}

std::unique_ptr<TCertificateStorage> LoadVault(const TVaultOptions& options) {
  TOpenedVault vault = OpenVault(options);
  TrustVault(options, *vault.storage, vault.created);
  return std::move(vault.storage);
}

void InstallCertificates(const TVaultOptions& options) {
  if (!IsAdmin(options)) throw EVaultError(kInstallNonAdmin);
  PrepareVaultFolder(options, GetVaultPath(options));
  if (options.invokingUser.empty()) {
    // The command is shown without its first word: when there is no space, find gives npos, and
    // npos + 1 wraps to 0, which keeps the whole command.
    Warn(options, fmt::format("No user was made a member of the group {0}: neither SUDO_USER nor PKEXEC_UID names one. "
                              "A user whose agent should run needs it: as root, run: usermod -a -G {0} NAME (or "
                              "SUDO_USER=NAME {1}), then that user logs out and in again.",
                              options.groupName, options.installCommand.substr(options.installCommand.find(' ') + 1)));
  }
  TOpenedVault loaded = LoadVaultOnce(options);
  const int firefoxProfiles = ImportForUser(options, *loaded.storage);
  // Unlike TrustVault, the install always writes the system store, whether or not the vault was
  // just created.
  InstallInSystemTrust(*loaded.storage, options.trust);
  WarnWhenFirefoxTrustsNothing(options, firefoxProfiles);
}

void InstallCAInSystemStore(const TCertificateStorage& storage, const TTrustPaths& paths) {
  // Hands the three-argument overload only the first certificate's PEM, so only the authority goes
  // into the system store.
  InstallCAInSystemStore(paths, InternalName, CertificateToPem(storage.First().Cert()));
}

}  // namespace kestrane
