/*
 * Tests how the server certificate's subject alternative names are chosen. IsDottedQuadAddress and
 * IsDnsName classify text, ParseSanLines reads the user's san file, ServerAltNames builds the
 * ordered list, and CreateServerCertificate puts it into the certificate. The last test reads the
 * extension back with CertificateAltNames and compares it, order included.
 */
#include "server/certificates/ServerNames.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "server/certificates/CertTestSupport.h"
#include "server/certificates/CertificateFiles.h"
#include "server/certificates/Certificates.h"

namespace kestrane {
namespace {

using TKind = TAltName::TKind;

TEST(ServerNameSyntax, TellsAddressesAndDnsNames) {
  struct TCase {
    const char* text;
    bool ipv4;
    bool dns;
  };
  for (const TCase& c : {TCase{"10.0.0.5", true, true}, TCase{"255.255.255.255", true, true},
                         TCase{"10.0.0.256", false, true}, TCase{"1.2.3", false, true}, TCase{"1.2.3.4.5", false, true},
                         TCase{"1..2.3", false, false}, TCase{" 1.2.3.4", false, false}, TCase{"1.2.3.-4", false, false},
                         TCase{"printer-01", false, true}, TCase{"*.example.test", false, true},
                         TCase{"a.*.test", false, false}, TCase{"-bad.test", false, false},
                         TCase{"bad-.test", false, false}, TCase{"under_score", false, false},
                         TCase{"two words", false, false}, TCase{"", false, false}, TCase{"trailing.", false, false},
                         TCase{"ex\xc3\xa4mple", false, false}}) {
    EXPECT_EQ(IsDottedQuadAddress(c.text), c.ipv4) << c.text;
    EXPECT_EQ(IsDnsName(c.text), c.dns) << c.text;
  }
  // A label of 63 characters is accepted; one of 64 is rejected.
  EXPECT_TRUE(IsDnsName(std::string(63, 'a') + ".test"));
  EXPECT_FALSE(IsDnsName(std::string(64, 'a') + ".test"));
}

TEST(SanFileLines, DropCarriageReturnsEmptyAndUnusableLines) {
  struct TCase {
    const char* text;
    std::vector<std::string> entries;
  };
  for (const TCase& c : {TCase{"", {}}, TCase{"\r\n\r\n", {}},
                         TCase{"10.0.0.5\r\nprinter-01\r\n10.0.0.256\r\n", {"10.0.0.5", "printer-01", "10.0.0.256"}},
                         TCase{"a.test\n\nb.test", {"a.test", "b.test"}}, TCase{"a.test\rb.test\r", {"a.test", "b.test"}},
                         TCase{"good.test\r\nbad name\r\n\r\nhttp://x/\r\n127.0.0.1", {"good.test", "127.0.0.1"}}}) {
    EXPECT_EQ(ParseSanLines(c.text), c.entries) << c.text;
  }
}

TEST(ServerAltNameList, IsLocalhostLoopbackHostAddressesThenSanEntries) {
  EXPECT_EQ(ServerAltNames({}, {}),
            (std::vector<TAltName>{{TKind::Dns, "localhost"}, {TKind::IPv4, "127.0.0.1"}}));
  // Host addresses are trimmed of spaces and kept only if they are dotted quads, so "fe80::1" is
  // dropped. The SAN entries follow, typed by the same predicates.
  EXPECT_EQ(ServerAltNames({" 192.168.1.7 ", "fe80::1", "10.1.2.3"}, {"10.0.0.5", "printer-01", "10.0.0.256"}),
            (std::vector<TAltName>{{TKind::Dns, "localhost"},
                                   {TKind::IPv4, "127.0.0.1"},
                                   {TKind::IPv4, "192.168.1.7"},
                                   {TKind::IPv4, "10.1.2.3"},
                                   {TKind::IPv4, "10.0.0.5"},
                                   {TKind::Dns, "printer-01"},
                                   {TKind::Dns, "10.0.0.256"}}));
}

// Reads the SAN extension back as TAltName values. Entries other than DNS names and four-byte IP
// addresses become "<other>", so an unexpected entry shows up as a mismatch rather than
// disappearing.
std::vector<TAltName> CertificateAltNames(X509* cert) {
  std::vector<TAltName> names;
  auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // Without the extension the list is null: sk_GENERAL_NAME_num returns -1, the loop does not run,
  // and freeing a null list does nothing.
  for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    if (name->type == GEN_DNS) {
      names.push_back({TKind::Dns, reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))});
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      // INET_ADDRSTRLEN fits the longest dotted quad plus its NUL.
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
      names.push_back({TKind::IPv4, text});
    } else {
      names.push_back({TKind::Dns, "<other>"});
    }
  }
  GENERAL_NAMES_free(list);
  return names;
}

TEST(ServerCertificateNames, ComeFromTheHostAndTheUsersSanFile) {
  testing::TTempDir dir;
  // The issuer is an authority made by the openssl tool rather than by CreateCACertificate.
  const auto ca = testing::LoadOpensslCA(testing::MakeOpensslCA(dir / "fixture", "ca"));
  const auto userData = dir / "user";

  // A missing "san" file is created empty.
  const auto plain = CreateServerCertificate(*ca, userData, {});
  EXPECT_EQ(CertificateAltNames(plain->Cert()),
            (std::vector<TAltName>{{TKind::Dns, "localhost"}, {TKind::IPv4, "127.0.0.1"}}));
  // The first call creates the missing san file, and it is empty.
  EXPECT_TRUE(std::filesystem::exists(GetSanFilePath(userData)));
  EXPECT_EQ(std::filesystem::file_size(GetSanFilePath(userData)), 0u);

  // The file mixes CRLF lines, an empty line and an unusable entry, which must not reach the
  // certificate.
  testing::WriteFile(GetSanFilePath(userData), "10.0.0.5\r\nprinter-01\r\n\r\n10.0.0.256\r\nbad name\r\n");
  const auto named = CreateServerCertificate(*ca, userData, {" 192.168.1.7 "});
  EXPECT_EQ(CertificateAltNames(named->Cert()), (std::vector<TAltName>{{TKind::Dns, "localhost"},
                                                                        {TKind::IPv4, "127.0.0.1"},
                                                                        {TKind::IPv4, "192.168.1.7"},
                                                                        {TKind::IPv4, "10.0.0.5"},
                                                                        {TKind::Dns, "printer-01"},
                                                                        {TKind::Dns, "10.0.0.256"}}));
}

}  // namespace
}  // namespace kestrane
