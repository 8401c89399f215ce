/*
 * Encrypts and decrypts user secrets with AES-256-GCM under a 32-byte key kept in a file. The key
 * is loaded lazily and cached in key_ after the first success. Protect may create the key file,
 * while Unprotect only reads it, so a missing key makes existing values unreadable instead of
 * replacing the key. Each value gets a fresh 12-byte random nonce, and the purpose is fed in as
 * associated data. The result is the prefix plus base64 of nonce, ciphertext and 16-byte tag.
 * Working copies of the key are wiped with OPENSSL_cleanse after use, and key_ is wiped in the
 * destructor.
 */
#include "core/DataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/Bytes.h"
#include "core/CHandle.h"
#include "core/UniqueFd.h"
#include "core/UniqueName.h"

namespace kestrane {

namespace {

// IsProtected tells protected values from clear ones by this prefix alone, so changing it makes
// every stored protected value look like clear text.
constexpr std::string_view Prefix = "enc1:";
// 12 bytes is GCM's default IV length, so the nonce is passed as the IV without setting
// EVP_CTRL_GCM_SET_IVLEN.
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;

using Cipher = TCHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// read may return fewer bytes than asked, so it loops. EINTR retries, while end of file or an
// error before count bytes gives false.
bool ReadExactly(int fd, std::uint8_t* buffer, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// A fresh key written in full to a private temp file, then linked to its name: another process that
// races us either wins (we use its key) or finds the complete file, never a partial one.
void CreateKeyFile(const std::filesystem::path& keyFile, std::size_t size) {
  std::vector<std::uint8_t> key(size);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw EDataProtection("Cannot create the key");
  // The temporary name sits in the same folder as the key file, so the link() below never crosses
  // file systems.
  const auto temp = keyFile.parent_path() / GetUniqueName("." + keyFile.filename().string() + ".");
  {
    // O_EXCL and O_NOFOLLOW refuse an existing file or a link at the temporary name; fchmod then
    // sets 0600 exactly, whatever the umask did.
    TUniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw EDataProtection("Cannot create the key file " + keyFile.string());
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.get()) == 0;
    // This copy is wiped even on success, because LoadKey reads the key back from the file instead
    // of using it.
    OPENSSL_cleanse(key.data(), key.size());
    if (!written) {
      ::unlink(temp.c_str());
      throw EDataProtection("Cannot write the key file " + keyFile.string());
    }
  }
  // link fails with EEXIST when another process placed its key first. That case is accepted, and
  // the caller then opens whichever file won; the temporary name is unlinked either way.
  const int linked = ::link(temp.c_str(), keyFile.c_str());
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && linkError != EEXIST) throw EDataProtection("Cannot create the key file " + keyFile.string());
}

}  // namespace

TDataProtector::TDataProtector(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

TDataProtector::~TDataProtector() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

bool TDataProtector::IsProtected(std::string_view stored) { return stored.starts_with(Prefix); }

const TDataProtector::Key* TDataProtector::LoadKey(bool createMissing) {
  if (key_) return &*key_;
  int raw = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A key is created only when the file is absent (ENOENT) and createMissing is set. Any other
  // open failure, such as a link refused by O_NOFOLLOW, returns nullptr below.
  if (raw < 0 && errno == ENOENT && createMissing) {
    CreateKeyFile(keyFile_, Key().size());
    raw = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  TUniqueFd fd(raw);
  if (fd.get() < 0) return nullptr;
  // A key that others can read or replace protects nothing.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || info.st_size != static_cast<off_t>(Key().size())) {
    return nullptr;
  }
  Key key{};
  if (!ReadExactly(fd.get(), key.data(), key.size())) return nullptr;
  key_ = key;
  // Only key_ keeps the key; the stack copy is wiped.
  OPENSSL_cleanse(key.data(), key.size());
  return &*key_;
}

std::string TDataProtector::Protect(std::string_view plain, std::string_view purpose) {
  const Key* key = LoadKey(true);
  if (key == nullptr) throw EDataProtection("The key file " + keyFile_.string() + " is not a private key file");
  // For a 5-byte plain text this gives 12 + 5 + 16 = 33 bytes: nonce at 0, ciphertext at 12, tag
  // at 17.
  std::vector<std::uint8_t> sealed(NonceSize + plain.size() + TagSize);
  if (RAND_bytes(sealed.data(), static_cast<int>(NonceSize)) != 1) throw EDataProtection("Cannot create a nonce");
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The first update has no output buffer, which feeds purpose in as associated data only. In GCM,
  // Final adds no bytes after the ciphertext, so the tag follows directly at NonceSize +
  // plain.size().
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), sealed.data() + NonceSize, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + NonceSize + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize),
                          sealed.data() + NonceSize + plain.size()) == 1;
  if (!ok) throw EDataProtection("Cannot protect the value");
  return std::string(Prefix) + Base64Encode(sealed);
}

std::optional<std::string> TDataProtector::Unprotect(std::string_view stored, std::string_view purpose) {
  if (!IsProtected(stored)) return std::nullopt;
  const auto sealed = Base64Decode(stored.substr(Prefix.size()));
  // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 bytes is an empty secret.
  if (!sealed || sealed->size() < NonceSize + TagSize) return std::nullopt;
  // false means a missing key file yields nullopt here instead of a new key, which could not
  // decrypt old values anyway.
  const Key* key = LoadKey(false);
  if (key == nullptr) return std::nullopt;
  const std::size_t size = sealed->size() - NonceSize - TagSize;
  std::string plain(size, '\0');
  // The tag is copied out because sealed is const while EVP_CIPHER_CTX_ctrl takes a non-const
  // pointer.
  std::vector<std::uint8_t> tag(sealed->end() - TagSize, sealed->end());
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed->data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(purpose.data()),
                        static_cast<int>(purpose.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        sealed->data() + NonceSize, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
  // DecryptFinal fails when the tag does not match (other key, other purpose or altered bytes),
  // and any plain text already written is wiped before nullopt is returned.
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace kestrane
