#pragma once
// The certificates one part of the system works with, in order; in a vault storage the first one is the
// certificate authority with its private key. Read from and written to PKCS#12 (the vault format).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/certificates/Certificate.h"
#include "server/certificates/OpenSslError.h"

namespace kestrane {

// The bytes are not PKCS#12 at all (a truncated or foreign file).
class ENotPkcs12 : public ECertificateError {
 public:
  using ECertificateError::ECertificateError;
};

// The bytes are PKCS#12 but the password does not open them (or they hold no certificate with a key).
class EPkcs12Locked : public ECertificateError {
 public:
  using ECertificateError::ECertificateError;
};

class TCertificateStorage {
 public:
  TCertificateStorage() = default;
  TCertificateStorage(const TCertificateStorage&) = delete;
  TCertificateStorage& operator=(const TCertificateStorage&) = delete;

  void Add(std::unique_ptr<TCertificate> certificate);
  std::size_t Count() const { return certificates_.size(); }
  const TCertificate& At(std::size_t index) const;
  // The authority of a vault storage; throws ECertificateError when the storage is empty.
  const TCertificate& First() const;

  // The first certificate with its key, then the other certificates of the file without keys.
  static std::unique_ptr<TCertificateStorage> FromPkcs12(std::string_view bytes, const std::string& password);
  // The first certificate with its key and the others as extra certificates.
  std::string ToPkcs12(const std::string& password) const;

 private:
  std::vector<std::unique_ptr<TCertificate>> certificates_;
};

}  // namespace kestrane
