#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "core/Exceptions.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

TEST(AtomicFile, ReplacesTheWholeFileWithItsMode) {
  test::TempDir dir;
  const auto file = dir.Write("settings", "old content that is longer");
  WriteFileAtomically(file, "new", 0640);
  EXPECT_EQ(test::ReadFile(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // No temp file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AFailedWriteLeavesNothingAndThrows) {
  test::TempDir dir;
  dir.Write("notafolder", "x");
  EXPECT_THROW(WriteFileAtomically(dir / "notafolder/file", "data"), Exception);
  EXPECT_EQ(test::ReadFile(dir / "notafolder"), "x");
}

}  // namespace
}  // namespace kestrane
