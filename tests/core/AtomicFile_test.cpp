/*
 * Tests WriteFileAtomically and CreateFileAtomically: the mode a written file gets, replacing
 * versus refusing an existing file, and that a failure, even a disk filling midway, keeps the old
 * content whole and leaves no temporary file in the folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "CoreTestSupport.h"
#include "core/AtomicFile.h"

namespace kestrane {
namespace {

// Masking with 07777 keeps only the permission bits, so the results compare directly with plain
// octal modes.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(WriteFileAtomically, CreatesAndReplacesWithExactlyTheGivenMode) {
  test::TempFolder temp;
  const auto path = temp.path() / "settings";
  // Under a zero umask the default write shows the default mode itself, 0600; under umask 0077 an
  // ordinary open with 0644 would give 0600, so the 0644 expected below shows the mode is set
  // exactly.
  const mode_t oldMask = ::umask(0);
  WriteFileAtomically(path, "first");
  ::umask(0077);
  WriteFileAtomically(temp.path() / "shared", "x", 0644);
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(temp.path() / "shared"), 0644u);

  WriteFileAtomically(path, "second, longer");
  EXPECT_EQ(test::ReadFileBytes(path), "second, longer");
  // Only the two target names remain, so neither write left a temporary file behind.
  EXPECT_EQ(test::FolderNames(temp.path()), (std::vector<std::string>{"settings", "shared"}));
}

// A creator that comes second must leave the first one's file, and what was written into it since, alone.
TEST(CreateFileAtomically, CreatesOnlyWhereNoFileIsAndLeavesNoTempFile) {
  test::TempFolder temp;
  const auto path = temp.path() / "list";
  EXPECT_TRUE(CreateFileAtomically(path, "first", 0640));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(test::ReadFileBytes(path), "first");

  WriteFileAtomically(path, "first\r\nadded since");
  // The second create returns false and must not truncate the file, even when given an empty
  // payload.
  EXPECT_FALSE(CreateFileAtomically(path, ""));
  EXPECT_EQ(test::ReadFileBytes(path), "first\r\nadded since");
  EXPECT_EQ(test::FolderNames(temp.path()), (std::vector<std::string>{"list"}));
}

TEST(WriteFileAtomically, FailureRaisesTheSystemErrorAndKeepsTheOldFile) {
  test::TempFolder temp;
  test::WriteFileBytes(temp.path() / "plain", "not a folder");
  try {
    WriteFileAtomically(temp.path() / "plain" / "file", "x");
    FAIL() << "wrote below a file";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }

  // A disk that fills up half way through: the old content must survive whole.
  const auto path = temp.path() / "settings";
  test::WriteFileBytes(path, "old content");
  const int status = test::RunInChild([&] {
    // Ignoring SIGXFSZ turns a write past the 4-byte size limit into a file_too_large error
    // instead of killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteFileAtomically(path, std::string(4096, 'n'));
    } catch (const std::filesystem::filesystem_error& error) {
      // Exit codes: 0 for the expected error, 2 for any other error code, 1 when nothing was
      // raised.
      return error.code() == std::errc::file_too_large ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::ReadFileBytes(path), "old content");
  EXPECT_EQ(test::FolderNames(temp.path()), (std::vector<std::string>{"plain", "settings"}));
}

}  // namespace
}  // namespace kestrane
