/*
 * Builds and signs the agent's X.509 certificates with OpenSSL. NewCertificate fills in a draft
 * around a new or given RSA key: version 3, validity, a three-part subject and the public key. The
 * public functions add a serial and extensions, then hand the draft to Sign, which sets the
 * issuer, signs with SHA-256 and moves certificate and key into a TCertificate. The authority
 * signs itself; server and session certificates take the issuer name and key from an authority
 * TCertificate. OpenSSL failures become ECertificateError with OpenSSL's reason.
 */
#include "server/certificates/Certificates.h"

#include <array>
#include <ctime>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "core/AppIdentity.h"
#include "core/CHandle.h"
#include "server/certificates/CertificateFiles.h"
#include "server/certificates/OpenSslError.h"
#include "server/certificates/ServerNames.h"

namespace kestrane {

namespace {

constexpr int kCertificateDays = 390;
constexpr int kSessionDays = 1;

using BnPtr = TCHandle<BIGNUM, BN_free>;
using NamePtr = TCHandle<X509_NAME, X509_NAME_free>;
using ExtensionPtr = TCHandle<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNamesPtr = TCHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralNamePtr = TCHandle<GENERAL_NAME, GENERAL_NAME_free>;

// RAND_bytes reports success as 1; any other result throws, so no serial or name is built from an
// unfilled buffer.
void RandomBytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) ThrowOpenSslError("The random generator failed");
}

// Whether the text fits ASN.1 PrintableString: letters, digits, space and ' ( ) + , - . / : = ?.
// An empty text fits.
bool FitsPrintableString(std::string_view text) {
  constexpr std::string_view kExtra = " '()+,-./:=?";
  for (char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void AddNameEntry(X509_NAME* name, int nid, const std::string& value) {
  // A value with an underscore or an accented letter goes in as UTF8String; -1, 0 appends the
  // entry as a new RDN at the end.
  const int type = FitsPrintableString(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  if (X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    ThrowOpenSslError("Could not set the certificate name");
}

NamePtr BuildName(const std::string& commonName) {
  NamePtr name(X509_NAME_new());
  if (!name) ThrowOpenSslError("Out of memory");
  AddNameEntry(name.get(), NID_countryName, CompanyCountry);
  AddNameEntry(name.get(), NID_organizationName, CompanyName);
  AddNameEntry(name.get(), NID_commonName, commonName);
  return name;
}

// 00:00 local time of the day before today: certificates are valid at once whatever the clock skew of
// the browser's machine within a day.
std::time_t LocalMidnightOfYesterday(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // mktime normalises the day, so on 1 March tm_mday 0 becomes the last day of February; tm_isdst
  // -1 lets it choose the daylight-saving offset of that midnight rather than of now.
  local.tm_mday -= 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void SetSerial(X509* cert, const unsigned char* bigEndian, std::size_t size) {
  BnPtr bn(BN_bin2bn(bigEndian, static_cast<int>(size), nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)))
    ThrowOpenSslError("Could not set the serial number");
}

// Positive with the top byte in 0x40..0x7F, so the DER value is exactly `size` bytes long; the largest
// value (7F FF ... FF) is drawn again.
void SetRandomSerial(X509* cert, std::size_t size) {
  // size must not exceed 16, the buffer's length. Clearing bit 7 keeps DER from prefixing a 00
  // byte, and setting bit 6 keeps the top byte non-zero so none is dropped.
  std::array<unsigned char, 16> bytes{};
  bool largest = true;
  while (largest) {
    RandomBytes(bytes.data(), size);
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x3F) | 0x40);
    largest = bytes[0] == 0x7F;
    for (std::size_t i = 1; i < size && largest; ++i) largest = bytes[i] == 0xFF;
  }
  SetSerial(cert, bytes.data(), size);
}

// The value is parsed as in an OpenSSL configuration ("critical,CA:TRUE,..."), with no
// configuration database and only the subject certificate named.
void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) ThrowOpenSslError("Could not add a certificate extension");
}

void AddAltNames(X509* cert, const std::vector<TAltName>& altNames) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  if (!names) ThrowOpenSslError("Out of memory");
  for (const TAltName& alt : altNames) {
    GeneralNamePtr entry;
    if (alt.kind == TAltName::TKind::IPv4) {
      entry.reset(a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, alt.value.c_str(), 0));
    } else {
      entry.reset(GENERAL_NAME_new());
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      // GENERAL_NAME_set0_value hands dns to the entry; if either allocation or the copy fails,
      // dns is freed here and the null entry makes the check below throw.
      if (entry && dns && ASN1_STRING_set(dns, alt.value.data(), static_cast<int>(alt.value.size())) == 1) {
        GENERAL_NAME_set0_value(entry.get(), GEN_DNS, dns);
      } else {
        ASN1_IA5STRING_free(dns);
        entry.reset();
      }
    }
    if (!entry || sk_GENERAL_NAME_push(names.get(), entry.get()) <= 0)
      ThrowOpenSslError("Could not add the alternative name " + alt.value);
    // The stack now owns the entry and frees it with GENERAL_NAMES_free; after a failed push the
    // owner still holds it and frees it as the throw unwinds.
    entry.release();
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    ThrowOpenSslError("Could not add the alternative names");
}

struct TDraft {
  X509Ptr cert;
  EvpPkeyPtr key;
};

EvpPkeyPtr NewKey(unsigned int keyBits) {
  EvpPkeyPtr key(EVP_RSA_gen(keyBits));
  if (!key) ThrowOpenSslError("Could not generate the RSA key");
  return key;
}

// Not-before is back-dated to yesterday's midnight, but not-after counts `days` from now: a
// session certificate made at 15:00 runs from 00:00 yesterday to 15:00 tomorrow.
TDraft NewCertificate(const std::string& commonName, int days, EvpPkeyPtr key) {
  TDraft draft{X509Ptr(X509_new()), std::move(key)};
  if (!draft.cert) ThrowOpenSslError("Out of memory");
  X509* cert = draft.cert.get();
  std::time_t now = std::time(nullptr);
  if (X509_set_version(cert, X509_VERSION_3) != 1 ||
      !ASN1_TIME_set(X509_getm_notBefore(cert), LocalMidnightOfYesterday(now)) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &now) ||
      X509_set_subject_name(cert, BuildName(commonName).get()) != 1 || X509_set_pubkey(cert, draft.key.get()) != 1)
    ThrowOpenSslError("Could not fill in the certificate");
  return draft;
}

// Takes the draft by value, so certificate and key move into the result; X509_set_issuer_name
// copies the issuer name into the certificate.
std::unique_ptr<TCertificate> Sign(TDraft draft, X509_NAME* issuer, EVP_PKEY* issuerKey) {
  if (issuerKey == nullptr) throw ECertificateError("The certificate authority has no private key");
  if (X509_set_issuer_name(draft.cert.get(), issuer) != 1 || X509_sign(draft.cert.get(), issuerKey, EVP_sha256()) <= 0)
    ThrowOpenSslError("Could not sign the certificate");
  return std::make_unique<TCertificate>(std::move(draft.cert), std::move(draft.key));
}

// Of the 74 codes 48..121, the 13 punctuation codes 58..64 and 91..96 are drawn again, leaving 61:
// digits, A-Z and a-y.
char RandomNameCharacter() {
  while (true) {
    unsigned char byte = 0;
    RandomBytes(&byte, 1);
    if (byte >= 222) continue;  // 3 * 74: keeps the draw uniform over the 74 codes 48..121
    const int code = 48 + byte % 74;
    if ((code >= 58 && code <= 64) || (code >= 91 && code <= 96)) continue;
    return static_cast<char>(code);
  }
}

}  // namespace

std::string CACommonName() {
  std::string name = ProductName + " CA Root - ";
  for (int i = 0; i < 8; ++i) name += RandomNameCharacter();
  return name;
}

std::unique_ptr<TCertificate> CreateCACertificate() {
  TDraft draft = NewCertificate(CACommonName(), kCertificateDays, NewKey(4096));
  if (ASN1_INTEGER_set(X509_get_serialNumber(draft.cert.get()), 0) != 1)
    ThrowOpenSslError("Could not set the serial number");
  AddExtension(draft.cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:1");
  AddExtension(draft.cert.get(), NID_key_usage, "keyCertSign,cRLSign");
  // Taken before the move: Sign receives the owners, but the X509 and key objects stay in place,
  // so subject and key still point into them and the authority signs itself.
  X509_NAME* subject = X509_get_subject_name(draft.cert.get());
  EVP_PKEY* key = draft.key.get();
  return Sign(std::move(draft), subject, key);
}

EvpPkeyPtr CreateServerKey() { return NewKey(2048); }

std::unique_ptr<TCertificate> CreateServerCertificate(const TCertificate& ca,
                                                      const std::filesystem::path& userDataFolder,
                                                      const std::vector<std::string>& hostIPv4, EvpPkeyPtr key) {
  // Checked before a key is made or the SAN file read; CreateClientCertificate relies on Sign's
  // own check instead.
  if (!ca.HasPrivateKey()) throw ECertificateError("The certificate authority has no private key");
  const auto altNames = ServerAltNames(hostIPv4, ReadSanFile(userDataFolder));
  TDraft draft = NewCertificate("localhost", kCertificateDays, key ? std::move(key) : CreateServerKey());
  SetRandomSerial(draft.cert.get(), 16);
  AddExtension(draft.cert.get(), NID_ext_key_usage, "critical,serverAuth,clientAuth");
  AddAltNames(draft.cert.get(), altNames);
  auto certificate = Sign(std::move(draft), X509_get_subject_name(ca.Cert()), ca.Key());
  // Written only after signing, so the copy on disk never holds an unsigned certificate.
  WriteCertificateCopy(GetServerCertCopyPath(userDataFolder), certificate->Cert());
  return certificate;
}

std::unique_ptr<TCertificate> CreateClientCertificate(const TCertificate& ca) {
  TDraft draft = NewCertificate(ProductName, kSessionDays, NewKey(2048));
  // At least 2^62 > 1557, below 2^63 - 1, and always 8 bytes on the wire.
  SetRandomSerial(draft.cert.get(), 8);
  return Sign(std::move(draft), X509_get_subject_name(ca.Cert()), ca.Key());
}

}  // namespace kestrane
