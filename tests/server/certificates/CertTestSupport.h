#pragma once
// Reading certificates back with OpenSSL, and a sandboxed machine (machine-wide folder, user folders,
// system store, Firefox install dir, group database) for the vault tests.

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/trust/TrustFixtures.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/CertificateVault.h"

namespace kestrane::testing {

struct TNameEntry {
  int nid;
  int type;
  std::string value;
  bool operator==(const TNameEntry&) const = default;
};

inline std::vector<TNameEntry> NameEntries(const X509_NAME* name) {
  std::vector<TNameEntry> entries;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), ASN1_STRING_type(data),
                       std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                   static_cast<std::size_t>(ASN1_STRING_length(data)))});
  }
  return entries;
}

inline std::string CommonName(X509* cert) {
  for (const auto& entry : NameEntries(X509_get_subject_name(cert)))
    if (entry.nid == NID_commonName) return entry.value;
  return {};
}

// The DER content octets of the serial number (two's complement, as on the wire).
inline std::vector<unsigned char> SerialContent(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &der);
  std::vector<unsigned char> all(der, der + size);
  OPENSSL_free(der);
  return {all.begin() + 2, all.end()};  // tag 02 and a one-byte length: serials here are short
}

// (nid, critical) of every extension, in certificate order.
inline std::vector<std::pair<int, bool>> Extensions(X509* cert) {
  std::vector<std::pair<int, bool>> out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    out.emplace_back(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), X509_EXTENSION_get_critical(ext) != 0);
  }
  return out;
}

inline std::time_t ToTimeT(const ASN1_TIME* time) {
  std::tm utc{};
  ASN1_TIME_to_tm(time, &utc);
  return timegm(&utc);
}

inline std::string Pem(X509* cert) { return CertificateToPem(cert); }

// An authority of the openssl tool as our certificate type (a 2048-bit key keeps tests quick).
inline std::unique_ptr<TCertificate> LoadOpensslCA(const TOpensslCA& ca) {
  const std::string keyPem = ReadFile(ca.key);
  BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return std::make_unique<TCertificate>(CertificateFromPem(ReadFile(ca.cert)), std::move(key));
}

// The machine of one test: everything below one temporary root.
class TVaultMachine {
 public:
  TVaultMachine() {
    for (const char* folder : {"usr/local/share/ca-certificates", "usr/share/ca-certificates", "etc/ssl/certs",
                               "etc/ca-certificates/update.d", "usr/lib/firefox-esr", "var/lib/ulmex/kestrane",
                               "home/user/.local/share/ulmex/kestrane"})
      std::filesystem::create_directories(root_ / folder);
    WriteFile(root_ / "etc/ca-certificates.conf", "");
    WriteFile(root_ / "etc/group", "root:x:0:\nalice:x:1234:\n");
    WriteFile(root_ / "etc/gshadow", "root:*::\nalice:!::\n");
    WriteFile(root_ / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234::/home/alice:/bin/sh\n");
    WriteFile(root_ / "etc/shadow", "root:*:19000:0:99999:7:::\nalice:!:19000:0:99999:7:::\n");
  }

  TVaultOptions Options(bool admin) {
    TVaultOptions options;
    options.machineFolder = root_ / "var/lib/ulmex/kestrane";
    options.shortVersion = "1.0";
    options.userDataFolder = UserData();
    options.isUserAdmin = [admin] { return admin; };
    options.warn = [this](const std::string& text) { warnings.push_back(text); };
    options.trust = TTrustPaths{root_.path(), Home()};
    options.groupName = "kestrane";
    options.invokingUser = "alice";
    options.nssNickname = "Ulmex Kestrane CA";
    return options;
  }

  const std::filesystem::path& Root() const { return root_.path(); }
  std::filesystem::path Home() const { return root_ / "home/user"; }
  std::filesystem::path UserData() const { return root_ / "home/user/.local/share/ulmex/kestrane"; }
  std::filesystem::path VaultFolder() const { return root_ / "var/lib/ulmex/kestrane/1.0"; }
  std::filesystem::path DefaultVault() const { return VaultFolder() / "vault.db"; }
  std::filesystem::path PasswordFile() const { return VaultFolder() / "vault.secret"; }
  std::filesystem::path SystemAnchor() const {
    return root_ / "usr/local/share/ca-certificates/kestrane/kestrane_ca.crt";
  }
  std::filesystem::path FirefoxPolicy() const { return root_ / "usr/lib/firefox-esr/distribution/policies.json"; }

  // What an earlier installation left: the folder and its default password.
  void Install(const std::string& password = "Fixture-default-password-0123456") {
    std::filesystem::create_directories(VaultFolder());
    WriteFile(PasswordFile(), password + "\n");
  }

  // A vault made by `openssl pkcs12 -export` whose authority expires in `days`; the password is read
  // from `passwordFile` (the installation's file unless given).
  std::string MakeVault(const std::filesystem::path& path, int days, std::filesystem::path passwordFile = {}) {
    if (passwordFile.empty()) passwordFile = PasswordFile();
    const TOpensslCA ca = MakeOpensslCA(fixtures_.path(), "fixture" + std::to_string(++fixtureCount_), days);
    std::filesystem::create_directories(path.parent_path());
    RunProcessChecked({"openssl", "pkcs12", "-export", "-inkey", ca.key.string(), "-in", ca.cert.string(), "-passout",
                       "file:" + passwordFile.string(), "-out", path.string()});
    return ReadFile(ca.cert);
  }

  std::vector<std::string> warnings;

 private:
  TTempDir root_;
  TTempDir fixtures_;
  int fixtureCount_ = 0;
};

}  // namespace kestrane::testing
