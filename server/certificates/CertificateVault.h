#pragma once
// The vault: a PKCS#12 file with the certificate authority and its key. The default vault lies in the
// machine-wide folder, readable by the members of the agent's group, so every user of the machine runs
// under one authority; only an administrator's instance writes it. Trust in the authority is installed
// for the system store and Firefox (administrator) and for each user's NSS database and Firefox
// profiles (every load).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/trust/TrustPaths.h"
#include "server/certificates/CertificateStorage.h"

namespace kestrane {

inline constexpr const char* kVaultNonAdmin =
    "Certificate vault cannot be created by non-admin users. Please run the app as Admin once to create it.";
inline constexpr const char* kVaultCopyFailed = "Could not create the CA certificate copy.";
inline constexpr const char* kVaultWriteFailed = "Could not create the certificates vault.";
inline constexpr const char* kVaultCreateFailed =
    "Could not create the certificates vault. Try to run the certificates reconfiguration in admin mode. Error:\r\n";
inline constexpr const char* kVaultMissing = "The specified Certificate Authority file path `%s` does not exist!";
inline constexpr const char* kVaultOpenFailed = "Could not open the Certificate Authority file path `%s`";
inline constexpr const char* kVaultRepairFailed = "Could not create the Certificate Authority file `%s`";
inline constexpr const char* kVaultInvalid =
    "The specified Certificate Authority file path `%s` is not valid. Verify the file is PFX format and the "
    "specified password is correct.";
inline constexpr const char* kInstallNonAdmin =
    "The security certificate cannot be created by non-admin users. Please run the app as Admin once to create them.";

class EVaultError : public Exception {
 public:
  using Exception::Exception;
};

// Everything the vault needs from the settings and the machine; the tray form fills it in.
struct TVaultOptions {
  std::filesystem::path machineFolder;   // the machine-wide folder, e.g. /var/lib/ulmex/kestrane
  std::string shortVersion;              // major.minor of the program: a new one starts a new vault
  std::filesystem::path userDataFolder;  // per-user data folder (CA copy)
  std::string vaultFilePath;             // setting "VaultFilePath"
  std::string vaultPassword;             // setting "VaultPassword", unprotected
  bool editionProduct = false;           // editions always use the default vault and password
  std::function<bool()> isUserAdmin;
  std::function<void(const std::string&)> warn;  // the event store's warnings; may be empty
  TTrustPaths trust;
  std::string groupName = "kestrane";    // the group that may read the machine-wide vault
  std::string invokingUser;              // made a member of the group by the install step
  std::string nssNickname;               // fixed nickname of the authority in NSS databases
  // What an administrator runs to install the trust for everyone, named when Firefox trusts nothing.
  std::string installCommand = "sudo kestrane --reinstall-certificates";
};

std::filesystem::path GetVaultFolder(const TVaultOptions& options);
std::filesystem::path GetVaultPath(const TVaultOptions& options);
// Whether the vault is there; one in a folder hidden from this user counts as there (loading it then
// says why it cannot be read). Never throws.
bool VaultFileExists(const TVaultOptions& options);
// The installation file that holds the default vault password (32 printable ASCII characters).
std::filesystem::path GetDefaultVaultPasswordPath(const TVaultOptions& options);
// Throws EVaultError when the default password is needed and its file cannot be read.
std::string GetVaultPassword(const TVaultOptions& options);
bool IsDefaultVault(const std::filesystem::path& path);

// Administrators only: a new authority in a new vault at GetVaultPath (written beside it and renamed
// over it, so other users' instances never see a half-written file) and the user's CA copy.
void CreateVault(const TVaultOptions& options);

// The vault's storage (first = the authority with its key). Creates a missing default vault, repairs a
// default vault that is not PKCS#12 and renews one whose authority has less than 15 days left; each of
// these needs an administrator, and a non-administrator keeps using an expiring authority (with a
// warning). Rewrites the CA copy and imports the authority into the user's NSS database and every
// Firefox profile database; an administrator's load that made a new vault also installs it in the
// system store and Firefox. Warns, naming installCommand, when a Firefox is installed but neither its
// policy nor any profile trusts the authority.
std::unique_ptr<TCertificateStorage> LoadVault(const TVaultOptions& options);

// LoadVault in its two halves, for a start that listens before it updates the user's trust stores (the
// certutil runs are most of a start): OpenVault is LoadVault up to the CA copy, TrustVault the rest.
struct TOpenedVault {
  std::unique_ptr<TCertificateStorage> storage;
  bool created = false;  // this load made a new vault
};
TOpenedVault OpenVault(const TVaultOptions& options);
void TrustVault(const TVaultOptions& options, const TCertificateStorage& storage, bool created);

// Administrators only: LoadVault, then the system store and the Firefox policy.
void InstallCertificates(const TVaultOptions& options);

// The storage's first certificate (without its key) into the system store. Needs root.
void InstallCAInSystemStore(const TCertificateStorage& storage, const TTrustPaths& paths);

}  // namespace kestrane
