/*
 * Checks how EnableFirefoxEnterpriseRoots writes Firefox's policies.json so that it imports
 * enterprise roots and installs one PEM file. It also checks how GetFirefoxPolicyFile picks that
 * file and how FirefoxPolicyInstalls judges whether a document already installs an existing
 * authority. Each test builds a fake filesystem root in a TTempDir and passes it in TTrustPaths,
 * so every install folder and policy file lies below that root. The parameterised suite compares
 * the exact text written, the presence of a dated backup and the 0644 mode.
 */
#include "platform/trust/FirefoxPolicy.h"

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "platform/trust/TrustFixtures.h"

namespace kestrane {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

const std::string kPem = "/usr/local/share/ca-certificates/kestrane/kestrane_ca.crt";
// The exact compact text expected whenever no usable document exists: Certificates with
// ImportEnterpriseRoots true first, then an Install list holding only kPem.
const std::string kNew =
    R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[")" + kPem + R"("]}}})";

struct TPolicyCase {
  const char* name;
  std::optional<std::string> before;  // none: no policy file
  std::string after;
  bool backup;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const TPolicyCase& c, std::ostream* out) { *out << c.name; }

class FirefoxPolicyDocument : public ::testing::TestWithParam<TPolicyCase> {};

// Builds the suffix a backup made today in local time gets: a dot, the year, month and day as
// eight digits from %Y%m%d, then .bak. The 16-byte buffer holds the eight digits and the
// terminator.
std::string TodayBackupSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return std::string(".") + text + ".bak";
}

TEST_P(FirefoxPolicyDocument, IsWrittenExactlyAndBackedUpWhenUnusable) {
  const TPolicyCase& c = GetParam();
  TTempDir root;
  // With firefox-esr as the only install folder, the policy file is created in its distribution
  // subfolder.
  std::filesystem::create_directories(root / "usr/lib/firefox-esr");
  const auto file = root / "usr/lib/firefox-esr/distribution/policies.json";
  if (c.before) WriteFile(file, *c.before);

  EnableFirefoxEnterpriseRoots(TTrustPaths{root.path(), root / "home"}, kPem);

  EXPECT_EQ(ReadFile(file), c.after);
  const auto backup = file.string() + TodayBackupSuffix();
  // A backup of the old text is expected only when that text could not be merged: invalid JSON, a
  // root that is not an object, or a policies member that is not an object.
  EXPECT_EQ(std::filesystem::exists(backup), c.backup);
  if (c.backup) {
    EXPECT_EQ(ReadFile(backup), *c.before);
  }
  EXPECT_EQ(testing::ModeOf(file), 0644u);
}

// Rows show the merge rules. Existing members keep their place and new keys are appended. An
// existing ImportEnterpriseRoots false is kept, not forced to true. kPem follows other Install
// entries. A document that already has everything keeps its own formatting. A policies member that
// is not an object is replaced while sibling members such as y survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxPolicyDocument,
    ::testing::Values(
        TPolicyCase{"NoFile", std::nullopt, kNew, false},
        TPolicyCase{"InstallListOnly", R"({"policies":{"Certificates":{"Install":["/x.pem"]}}})",
                    R"({"policies":{"Certificates":{"Install":["/x.pem",")" + kPem +
                        R"("],"ImportEnterpriseRoots":true}}})",
                    false},
        TPolicyCase{"ImportFalseKept", R"({"policies":{"Certificates":{"ImportEnterpriseRoots":false}}})",
                    R"({"policies":{"Certificates":{"ImportEnterpriseRoots":false,"Install":[")" + kPem + R"("]}}})",
                    false},
        TPolicyCase{"OtherPoliciesKept", R"({"policies":{"DisableTelemetry":true},"x":1})",
                    R"({"policies":{"DisableTelemetry":true,"Certificates":{"ImportEnterpriseRoots":true,"Install":[")" +
                        kPem + R"("]}},"x":1})",
                    false},
        TPolicyCase{"CompleteDocumentUntouched",
                    "{\n  \"policies\": {\"Certificates\": {\"ImportEnterpriseRoots\": true, \"Install\": [\"" +
                        std::string("/usr/local/share/ca-certificates/kestrane/kestrane_ca.crt") + "\"]}}\n}\n",
                    "{\n  \"policies\": {\"Certificates\": {\"ImportEnterpriseRoots\": true, \"Install\": [\"" +
                        std::string("/usr/local/share/ca-certificates/kestrane/kestrane_ca.crt") + "\"]}}\n}\n",
                    false},
        TPolicyCase{"InvalidJson", R"({"policies":)", kNew, true},
        TPolicyCase{"RootNotAnObject", "[1,2]", kNew, true},
        TPolicyCase{"PoliciesNotAnObject", R"({"policies":[1],"y":2})",
                    R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[")" + kPem +
                        R"("]}},"y":2})",
                    true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FirefoxPolicyFile, LocationFollowsTheInstallDirsAndTheSystemPolicyFile) {
  struct TCase {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string expected;  // relative to the root; empty: Firefox is not installed
  };
  // When several install folders exist, usr/lib/firefox beats opt/firefox and usr/lib/firefox-esr
  // beats usr/lib64/firefox. An existing etc/firefox/policies/policies.json overrides any install
  // folder, and with no folder at all the path is empty.
  const TCase cases[] = {
      {{}, {}, ""},
      {{"opt/firefox"}, {}, "opt/firefox/distribution/policies.json"},
      {{"usr/lib/firefox", "opt/firefox"}, {}, "usr/lib/firefox/distribution/policies.json"},
      {{"usr/lib64/firefox", "usr/lib/firefox-esr"}, {}, "usr/lib/firefox-esr/distribution/policies.json"},
      {{"usr/lib/firefox-esr"}, {"etc/firefox/policies/policies.json"}, "etc/firefox/policies/policies.json"},
  };
  for (const TCase& c : cases) {
    TTempDir root;
    for (const auto& folder : c.folders) std::filesystem::create_directories(root / folder);
    for (const auto& file : c.files) WriteFile(root / file, "{}");
    const TTrustPaths paths{root.path(), root / "home"};
    const auto expected = c.expected.empty() ? std::filesystem::path() : root / c.expected;
    EXPECT_EQ(GetFirefoxPolicyFile(paths), expected) << c.expected;

    // Must not throw even when no Firefox is installed; in that case nothing is read back.
    EXPECT_NO_THROW(EnableFirefoxEnterpriseRoots(paths, kPem));
    if (!c.expected.empty()) {
      EXPECT_NE(ReadFile(expected).find(kPem), std::string::npos) << c.expected;
    }
    // Only the chosen location may gain a distribution folder; every other install folder must
    // stay as it was.
    for (const auto& folder : c.folders) {
      if (root / folder / "distribution/policies.json" != expected) {
        EXPECT_FALSE(std::filesystem::exists(root / folder / "distribution")) << folder;
      }
    }
  }
}

TEST(FirefoxPolicyFile, UnwritableFolderRaisesTheFirefoxText) {
  TTempDir root;
  // A plain file where the distribution folder would go makes creating that folder fail. This must
  // surface as ETrustStore whose message starts with the Firefox prefix and a CRLF.
  WriteFile(root / "usr/lib/firefox/distribution", "a file where the folder should be");
  try {
    EnableFirefoxEnterpriseRoots(TTrustPaths{root.path(), root / "home"}, kPem);
    FAIL() << "no error";
  } catch (const ETrustStore& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Error trying to set the Firefox policies.json file:\r\n", 0), 0u)
        << error.what();
  }
}

TEST(FirefoxPolicyFile, InstallsTheAuthorityOnlyWhenItNamesAFileThatExists) {
  struct TCase {
    const char* name;
    std::optional<std::string> policy;  // none: no policy file
    bool anchorExists;
    bool installs;
  };
  const std::string named = R"({"policies":{"Certificates":{"Install":[")" + kPem + R"("]}}})";
  // The authority counts as installed only if an Install array names it and the file exists on
  // disk. Any of these counts as not installed: an Install string instead of an array, another
  // path, no policy file, or unparsable text.
  for (const TCase& c : {TCase{"NamedAndPresent", named, true, true},
                         TCase{"WrittenByTheInstall", kNew, true, true},
                         TCase{"AnchorFileGone", named, false, false},
                         TCase{"NoPolicyFile", std::nullopt, true, false},
                         TCase{"OtherFileOnly", R"({"policies":{"Certificates":{"Install":["/x.crt"]}}})", true, false},
                         TCase{"InstallNotAnArray", R"({"policies":{"Certificates":{"Install":")" + kPem + R"("}}})",
                               true, false},
                         TCase{"NotJson", "{policies", true, false}}) {
    TTempDir root;
    std::filesystem::create_directories(root / "usr/lib/firefox-esr");
    const auto anchor = root / "anchor.crt";
    if (c.anchorExists) WriteFile(anchor, "pem");
    std::string text = c.policy.value_or("");
    // Replaces every kPem in the policy text with the temporary anchor path, so the document names
    // a file whose existence the case controls; each search resumes just past the previous hit.
    for (auto at = text.find(kPem); at != std::string::npos; at = text.find(kPem, at + 1))
      text.replace(at, kPem.size(), anchor.string());
    if (c.policy) WriteFile(root / "usr/lib/firefox-esr/distribution/policies.json", text);
    EXPECT_EQ(FirefoxPolicyInstalls(TTrustPaths{root.path(), root / "home"}, anchor), c.installs) << c.name;
  }
}

}  // namespace
}  // namespace kestrane
