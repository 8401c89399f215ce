/*
 * Tests TDataProtector, which encrypts a value for a named purpose with a 32-byte key kept in a
 * file and returns text starting with "enc1:". Unprotect returns nullopt whenever the value, the
 * purpose or the key does not match. The key file is created, private, by the first Protect and
 * not by construction or reading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CoreTestSupport.h"
#include "core/DataProtection.h"

namespace kestrane {
namespace {

class DataProtectionTest : public testing::Test {
 protected:
  test::TempFolder temp;
  std::filesystem::path keyFile = temp.path() / "kestrane.key";
};

TEST_F(DataProtectionTest, RoundTripsThroughAPrivateKeyFile) {
  std::string stored;
  {
    TDataProtector protector(keyFile);
    // Constructing the protector does not create the key file.
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    stored = protector.Protect("s3cr\xC3\xABt", "ProxyPass");
    EXPECT_TRUE(stored.starts_with("enc1:")) << stored;
    EXPECT_EQ(stored.find("s3cr"), std::string::npos);
    // Each call uses a fresh nonce, so the same text and purpose never give the same output twice.
    EXPECT_NE(protector.Protect("s3cr\xC3\xABt", "ProxyPass"), stored) << "nonce reused";
    EXPECT_EQ(protector.Protect("", "ProxyPass").substr(0, 5), "enc1:");
  }
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The key is 32 bytes long and the file has mode 0600.
  EXPECT_EQ(info.st_size, 32);

  TDataProtector reopened(keyFile);
  EXPECT_EQ(reopened.Unprotect(stored, "ProxyPass"), "s3cr\xC3\xABt");
}

TEST_F(DataProtectionTest, DamagedOrMisplacedValuesDoNotDecrypt) {
  TDataProtector protector(keyFile);
  const auto stored = protector.Protect("password", "ProxyPass");
  std::string flipped = stored;
  // Index 10 falls inside the encoded body, past the five-character prefix.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // The row with an empty value stands for the wrong-purpose case: the valid value is read with
  // VaultPassword instead of ProxyPass.
  const std::pair<const char*, std::string> cases[] = {
      {"another purpose", ""},
      {"flipped byte", flipped},
      {"cut short", stored.substr(0, stored.size() - 4)},
      {"not base64", "enc1:!!!!"},
      {"empty body", "enc1:"},
      {"too short for nonce and tag", "enc1:AAAA"},
      {"no prefix", stored.substr(5)},
  };
  for (const auto& [name, value] : cases) {
    const bool wrongPurpose = value.empty();
    EXPECT_EQ(protector.Unprotect(wrongPurpose ? stored : value, wrongPurpose ? "VaultPassword" : "ProxyPass"),
              std::nullopt)
        << name;
  }
}

TEST_F(DataProtectionTest, AnotherKeyOrAnUnsafeKeyFileReadsNothing) {
  std::string stored = TDataProtector(keyFile).Protect("password", "ProxyPass");
  const auto otherKey = temp.path() / "other.key";
  TDataProtector(otherKey).Protect("x", "ProxyPass");
  EXPECT_EQ(TDataProtector(otherKey).Unprotect(stored, "ProxyPass"), std::nullopt);

  // Reading with a missing key file fails quietly and does not create a key.
  EXPECT_EQ(TDataProtector(temp.path() / "missing.key").Unprotect(stored, "ProxyPass"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing.key")) << "reading created a key";

  ::chmod(keyFile.c_str(), 0644);
  // A key file readable by others is refused: Unprotect gives nullopt and Protect throws.
  TDataProtector exposed(keyFile);
  EXPECT_EQ(exposed.Unprotect(stored, "ProxyPass"), std::nullopt);
  EXPECT_THROW(exposed.Protect("x", "ProxyPass"), EDataProtection);
}

}  // namespace
}  // namespace kestrane
