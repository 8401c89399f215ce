/*
 * Checks the three certificates the server issues (authority, server and session) by parsing them
 * back with OpenSSL. One parameterised test compares each against a TProfile row. Separate tests
 * pin down exact extension values, serial randomness, name string types, the local-midnight start
 * of validity, verification by the openssl tool, the need for the issuer's key, when the on-disk
 * copy is rewritten, and the PKCS#12 round trip of TCertificateStorage. Every test that needs an
 * issuer uses the one authority from Authority::Get, so the slow 4096-bit key is made once per
 * process. Tests that change CompanyName or TZ restore them afterwards.
 */
#include "server/certificates/Certificates.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/AppIdentity.h"
#include "server/certificates/CertTestSupport.h"
#include "server/certificates/CertificateFiles.h"
#include "server/certificates/CertificateStorage.h"

namespace kestrane {
namespace {

using testing::Extensions;
using testing::NameEntries;
using testing::ReadFile;
using testing::SerialContent;
using testing::TNameEntry;
using testing::TTempDir;

// The 4096-bit authority is slow to make; one serves every test of this file.
class Authority : public ::testing::Environment {
 public:
  // Function-local static: the authority is created on the first call, by whichever test runs
  // first, and lives until the process exits; the language guarantees this initialisation runs
  // once even with concurrent callers.
  static const TCertificate& Get() {
    static const std::unique_ptr<TCertificate> ca = CreateCACertificate();
    return *ca;
  }
};

// One row of the profile table: how to make the certificate, and what parsing it back must show.
struct TProfile {
  const char* name;
  std::function<std::unique_ptr<TCertificate>(const std::filesystem::path& userData)> make;
  // Counts the DER content octets of the serial, e.g. 1 for the authority, whose serial 0 encodes
  // as the single octet 00.
  std::size_t serialBytes;
  std::function<bool(const std::string&)> commonNameOk;
  bool selfSigned;
  int keyBits;
  int days;
  std::vector<std::pair<int, bool>> extensions;  // (nid, critical), in order
};

// Makes gtest print the row's name for a failing case instead of a byte dump of the struct.
void PrintTo(const TProfile& p, std::ostream* out) { *out << p.name; }

class CertificateProfile : public ::testing::TestWithParam<TProfile> {};

TEST_P(CertificateProfile, ParsesBackWithItsProfile) {
  const TProfile& p = GetParam();
  TTempDir userData;
  // before and after bracket the creation, so the expected notAfter may lie anywhere in that
  // window shifted by the profile's validity.
  const std::time_t before = std::time(nullptr);
  const auto certificate = p.make(userData.path());
  const std::time_t after = std::time(nullptr);
  X509* cert = certificate->Cert();
  ASSERT_TRUE(certificate->HasPrivateKey());

  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  const auto serial = SerialContent(cert);
  EXPECT_EQ(serial.size(), p.serialBytes);
  // A positive DER integer never starts with a byte of 0x80 or more; a serial with its top bit set
  // would need a leading 00 and would also fail the length check above.
  EXPECT_LT(serial.front(), 0x80) << "serial numbers are positive";

  const auto subject = NameEntries(X509_get_subject_name(cert));
  ASSERT_EQ(subject.size(), 3u);
  EXPECT_EQ(subject[0], (TNameEntry{NID_countryName, V_ASN1_PRINTABLESTRING, "NL"}));
  EXPECT_EQ(subject[1], (TNameEntry{NID_organizationName, V_ASN1_PRINTABLESTRING, "Ulmex Software B.V."}));
  EXPECT_EQ(subject[2].nid, NID_commonName);
  EXPECT_EQ(subject[2].type, V_ASN1_PRINTABLESTRING);
  EXPECT_TRUE(p.commonNameOk(subject[2].value)) << subject[2].value;

  // A self-signed certificate is its own issuer; the others must carry the shared authority's
  // subject as issuer and verify with its public key.
  const X509* issuer = p.selfSigned ? cert : Authority::Get().Cert();
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)), 0);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(issuer)), 1);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert)), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), p.keyBits);
  // Confirms that the stored private key matches the certificate's public key.
  EXPECT_EQ(X509_check_private_key(cert, certificate->Key()), 1);

  const std::time_t notAfter = testing::ToTimeT(X509_get0_notAfter(cert));
  // For the 390-day profiles the window lies 390 × 86400 = 33,696,000 seconds after creation;
  // notBefore plays no part, as it sits at yesterday's local midnight.
  EXPECT_GE(notAfter, before + p.days * 86400);
  EXPECT_LE(notAfter, after + p.days * 86400);
  EXPECT_EQ(Extensions(cert), p.extensions);
}

// The random suffix is eight characters from 0-9, A-Z and a-y, 61 in all, so a 'z' never matches.
bool IsCAName(const std::string& name) {
  return std::regex_match(name, std::regex("Ulmex Kestrane CA Root - [0-9A-Za-y]{8}"));
}

// Each test is named after its row, e.g. Kinds/CertificateProfile.ParsesBackWithItsProfile/Server;
// the session row expects no extensions and a one-day life.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CertificateProfile,
    ::testing::Values(
        TProfile{"Authority", [](const auto&) { return CreateCACertificate(); }, 1, IsCAName, true, 4096, 390,
                 {{NID_basic_constraints, true}, {NID_key_usage, false}}},
        TProfile{"Server",
                 [](const auto& userData) { return CreateServerCertificate(Authority::Get(), userData, {}); }, 16,
                 [](const std::string& cn) { return cn == "localhost"; }, false, 2048, 390,
                 {{NID_ext_key_usage, true}, {NID_subject_alt_name, false}}},
        TProfile{"Session", [](const auto&) { return CreateClientCertificate(Authority::Get()); }, 8,
                 [](const std::string& cn) { return cn == "Ulmex Kestrane"; }, false, 2048, 1, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// Goes past the nid list to the decoded values: the authority allows one level of issuers below it
// (pathlen 1) and may only sign certificates and CRLs.
TEST(CertificateExtensions, HoldExactlyTheirValues) {
  X509* ca = Authority::Get().Cert();
  EXPECT_EQ(SerialContent(ca), std::vector<unsigned char>{0x00});
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_TRUE(constraints->ca);
  EXPECT_EQ(ASN1_INTEGER_get(constraints->pathlen), 1);
  BASIC_CONSTRAINTS_free(constraints);
  EXPECT_EQ(X509_get_key_usage(ca), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));

  TTempDir userData;
  const auto server = CreateServerCertificate(Authority::Get(), userData.path(), {});
  EXPECT_EQ(X509_get_extended_key_usage(server->Cert()), static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  // EXFLAG_KUSAGE is set only when a keyUsage extension is present, so a zero bit proves the
  // server certificate has none.
  EXPECT_EQ(X509_get_extension_flags(server->Cert()) & EXFLAG_KUSAGE, 0u) << "no keyUsage on the server";
  // The copy of the server certificate is its PEM, without the key.
  EXPECT_EQ(ReadFile(userData / "tmp/kestrane_server.cer"), testing::Pem(server->Cert()));
}

// Two server certificates from the same authority must differ in serial and in key; EVP_PKEY_eq
// returns 1 only for equal keys.
TEST(CertificateSerials, AreRandomPositiveAndOfFixedLength) {
  TTempDir userData;
  const auto first = CreateServerCertificate(Authority::Get(), userData.path(), {});
  const auto second = CreateServerCertificate(Authority::Get(), userData.path(), {});
  EXPECT_NE(SerialContent(first->Cert()), SerialContent(second->Cert()));
  EXPECT_NE(EVP_PKEY_eq(first->Key(), second->Key()), 1);

  // A first octet of 0x40..0x7F puts each session serial in [2^62, 2^63): positive, and always
  // exactly eight octets long.
  for (int i = 0; i < 8; ++i) {
    const auto session = CreateClientCertificate(Authority::Get());
    const auto serial = SerialContent(session->Cert());
    ASSERT_EQ(serial.size(), 8u);
    EXPECT_GE(serial[0], 0x40);
    EXPECT_LT(serial[0], 0x80);
    EXPECT_GE(ASN1_INTEGER_get(X509_get_serialNumber(session->Cert())), 1557);
  }
}

// The organisation name is a PrintableString when every character is in that set (letters, digits,
// space and ' ( ) + , - . / : = ?), and a UTF8String otherwise; '&' or a non-ASCII letter forces
// UTF-8.
TEST(CertificateNames, UseUtf8OnlyWhenPrintableStringCannotHoldTheValue) {
  // CompanyName is global state read by the issuing code; it is saved here and restored after the
  // loop so that later tests see the usual name.
  const std::string saved = CompanyName;
  for (const auto& [company, type] : {std::pair{std::string("Ulmex (NL) B.V., 'Kestrane' = +-/:?"), V_ASN1_PRINTABLESTRING},
                                      std::pair{std::string("Ulmex & Co"), V_ASN1_UTF8STRING},
                                      std::pair{std::string("Ülmex Software"), V_ASN1_UTF8STRING}}) {
    CompanyName = company;
    const auto session = CreateClientCertificate(Authority::Get());
    const auto subject = NameEntries(X509_get_subject_name(session->Cert()));
    EXPECT_EQ(subject[1], (TNameEntry{NID_organizationName, type, company}));
    EXPECT_EQ(subject[0].type, V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(subject[2].type, V_ASN1_PRINTABLESTRING);
  }
  CompanyName = saved;
}

TEST(CertificateNames, AuthorityNameDrawsOnlyDigitsUpperCaseAndLowerCaseToY) {
  std::string drawn;
  for (int i = 0; i < 300; ++i) {
    const std::string name = CACommonName();
    ASSERT_TRUE(IsCAName(name)) << name;
    // The last eight characters of each name are its random suffix, collected for the character
    // check below.
    drawn += name.substr(name.size() - 8);
  }
  // 2400 draws over 61 characters: every character shows up, 'y' included.
  for (char c : std::string("09AZay")) EXPECT_NE(drawn.find(c), std::string::npos) << c;
}

// notBefore is 00:00 local time of yesterday in every time zone, whole-hour or not, east or west.
TEST(CertificateValidity, StartsAtLocalMidnightOfYesterday) {
  // The test saves whether TZ was set at all, not just its value, so the process's setting can be
  // put back exactly.
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  // These zones include UTC+14 and UTC-11, where the local date is furthest from the UTC date, and
  // offsets that are 45 or 30 minutes off the hour.
  for (const char* zone : {"UTC", "America/New_York", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kathmandu",
                           "Australia/Lord_Howe"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // now is taken just before issuing, so "today" is the day the certificate was made unless the
    // call crosses midnight.
    const std::time_t now = std::time(nullptr);
    const auto session = CreateClientCertificate(Authority::Get());
    const std::time_t notBefore = testing::ToTimeT(X509_get0_notBefore(session->Cert()));

    std::tm today{};
    localtime_r(&now, &today);
    using namespace std::chrono;
    // Calendar arithmetic on sys_days steps back across month and year ends, e.g. the 1st of a
    // month gives the last day of the month before.
    const year_month_day yesterday{sys_days{year{today.tm_year + 1900} / (today.tm_mon + 1) / today.tm_mday} - days{1}};
    std::tm start{};
    localtime_r(&notBefore, &start);
    EXPECT_EQ(year_month_day(year{start.tm_year + 1900} / (start.tm_mon + 1) / start.tm_mday), yesterday) << zone;
    // Hours, minutes and seconds must all be zero in local time, not in UTC.
    EXPECT_EQ(start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec, 0) << zone;
  }
  // If TZ was unset before, it is unset again; if it was set, even to an empty value, it is set
  // back.
  savedTz.empty() && !saved ? ::unsetenv("TZ") : ::setenv("TZ", savedTz.c_str(), 1);
  ::tzset();
}

// With our authority as the only trust anchor, the server certificate must pass openssl verify for
// the SSL server purpose; with an authority the openssl tool made, it must fail.
TEST(CertificateVerification, ServerCertificatePassesOpensslVerifyOnlyUnderItsAuthority) {
  TTempDir dir;
  const auto server = CreateServerCertificate(Authority::Get(), dir / "user", {});
  testing::WriteFile(dir / "ca.pem", testing::Pem(Authority::Get().Cert()));
  testing::WriteFile(dir / "server.pem", testing::Pem(server->Cert()));
  const auto foreign = testing::MakeOpensslCA(dir.path(), "foreign");

  const auto ours = RunProcess({"openssl", "verify", "-purpose", "sslserver", "-CAfile", (dir / "ca.pem").string(),
                                (dir / "server.pem").string()});
  EXPECT_EQ(ours.exitCode, 0) << ours.output;
  const auto other = RunProcess({"openssl", "verify", "-purpose", "sslserver", "-CAfile", foreign.cert.string(),
                                 (dir / "server.pem").string()});
  EXPECT_NE(other.exitCode, 0) << other.output;
}

TEST(CertificateIssuing, NeedsTheAuthoritysKey) {
  // This certificate has the authority's public part but no private key. Issuing with it must
  // throw before anything is written, so no server copy appears in the user data folder.
  TCertificate publicOnly(X509Ptr(X509_dup(Authority::Get().Cert())), nullptr);
  TTempDir userData;
  EXPECT_THROW(CreateServerCertificate(publicOnly, userData.path(), {}), ECertificateError);
  EXPECT_THROW(CreateClientCertificate(publicOnly), ECertificateError);
  EXPECT_FALSE(std::filesystem::exists(userData / "tmp/kestrane_server.cer"));
}

// The copy is rewritten only when it does not hold the certificate already; a rewrite replaces the
// file (a new inode), so an unchanged inode shows that nothing was written.
TEST(CertificateCopy, IsRewrittenOnlyWhenItHoldsSomethingElse) {
  TTempDir dir;
  const auto path = dir / "ca/kestrane_ca.cer";
  // Returns the file's inode, or 0 when stat fails.
  const auto inode = [&] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const std::string pem = testing::Pem(Authority::Get().Cert());

  WriteCertificateCopy(path, Authority::Get().Cert());
  EXPECT_EQ(ReadFile(path), pem);
  const auto first = inode();
  WriteCertificateCopy(path, Authority::Get().Cert());
  EXPECT_EQ(inode(), first) << "a copy that holds the certificate is left alone";

  // Each stale content is close to the PEM: one byte short, one newline too many, or empty. Only
  // an exact comparison catches all three.
  for (const std::string& stale : {pem.substr(0, pem.size() - 1), pem + "\n", std::string()}) {
    testing::WriteFile(path, stale);
    WriteCertificateCopy(path, Authority::Get().Cert());
    EXPECT_EQ(ReadFile(path), pem) << "a copy of " << stale.size() << " bytes";
  }
  // A copy that holds a different certificate is replaced with the new one.
  const auto server = CreateServerCertificate(Authority::Get(), dir / "user", {});
  WriteCertificateCopy(path, server->Cert());
  EXPECT_EQ(ReadFile(path), testing::Pem(server->Cert()));
}

TEST(CertificateStorageFile, RoundTripsThroughPkcs12AndTellsGarbageFromAWrongPassword) {
  TCertificateStorage storage;
  storage.Add(std::make_unique<TCertificate>(X509Ptr(X509_dup(Authority::Get().Cert())),
                                             EvpPkeyPtr([] {
                                               // EVP_PKEY_up_ref adds the reference that the new
                                               // EvpPkeyPtr takes over, so the shared authority
                                               // keeps its own reference to the key.
                                               EVP_PKEY* key = Authority::Get().Key();
                                               EVP_PKEY_up_ref(key);
                                               return key;
                                             }())));
  const std::string bytes = storage.ToPkcs12("secret");
  const auto back = TCertificateStorage::FromPkcs12(bytes, "secret");
  EXPECT_EQ(X509_cmp(back->First().Cert(), Authority::Get().Cert()), 0);
  EXPECT_EQ(EVP_PKEY_eq(back->First().Key(), Authority::Get().Key()), 1);
  // A wrong password gives EPkcs12Locked, while bytes that are not PKCS#12 give ENotPkcs12; a file
  // cut in half counts as not PKCS#12.
  EXPECT_THROW(TCertificateStorage::FromPkcs12(bytes, "wrong"), EPkcs12Locked);
  EXPECT_THROW(TCertificateStorage::FromPkcs12("garbage", "secret"), ENotPkcs12);
  EXPECT_THROW(TCertificateStorage::FromPkcs12(bytes.substr(0, bytes.size() / 2), "secret"), ENotPkcs12);

  // The openssl tool reads what we write.
  TTempDir dir;
  testing::WriteFile(dir / "vault.db", bytes);
  // The openssl tool takes a file: password from the file's first line, so the trailing newline is
  // not part of it.
  testing::WriteFile(dir / "pass", "secret\n");
  const auto listed = RunProcessChecked({"openssl", "pkcs12", "-in", (dir / "vault.db").string(), "-passin",
                                         "file:" + (dir / "pass").string(), "-nokeys"});
  // With -nokeys the tool prints the certificate as PEM, which must contain ours byte for byte.
  EXPECT_NE(listed.find(testing::Pem(Authority::Get().Cert())), std::string::npos);
}

}  // namespace
}  // namespace kestrane
