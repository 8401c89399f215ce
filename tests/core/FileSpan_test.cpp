/*
 * Tests FileSpanOf and CopyFileSpan against one file of fixed noise bytes. FileSpanOf turns the
 * file stream, or TVexFileStream windows stacked on it, into the file handle plus an absolute
 * offset and size. Streams with no file underneath give no span. CopyFileSpan appends exactly that
 * byte range to an open descriptor, and throws EStreamError when the range runs past the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/Exceptions.h"
#include "core/FileSpan.h"
#include "core/VexFileStream.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// The seed is fixed at 7, so every run writes the same bytes. Each char keeps only the low byte of
// a 32-bit draw.
std::string Noise(std::size_t n) {
  std::mt19937 random(7);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Reads in binary through istreambuf_iterator, so no bytes are translated or skipped.
std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct FileSpanTest : ::testing::Test {
  test::TempDir dir;
  std::string text = Noise(3 * 1024 * 1024 + 17);  // more than one buffer of the fallback copy
  std::unique_ptr<TFileStream> file;

  void SetUp() override {
    // The temporary ofstream closes at the end of this statement, so the whole text is on disk
    // before the read stream opens.
    std::ofstream(dir / "message", std::ios::binary) << text;
    file = std::make_unique<TFileStream>(dir / "message", TFileStream::Mode::Read);
  }
};

TEST_F(FileSpanTest, WindowsResolveToTheirBytesInTheFile) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  TVexFileStream whole(*file, 0, 0);
  // The third argument is an end position, not a length: bytes 4 to size-10 give a span of
  // size-14.
  TVexFileStream frame(*file, 4, size - 10);
  // Positions are relative to frame: offset 4+3 = 7 and size 1000-3 = 997 in the file.
  TVexFileStream inner(frame, 3, 1000);
  // The end lies past the file, so the span is cut to the 5 bytes the file still holds.
  TVexFileStream pastEnd(*file, size - 5, size + 100);
  const struct {
    const char* Name;
    TStream* Stream;
    std::int64_t Offset;
    std::int64_t Size;
  } cases[] = {{"the file", file.get(), 0, size},
               {"a whole window", &whole, 0, size},
               {"a window", &frame, 4, size - 14},
               {"a window in a window", &inner, 7, 997},
               {"a window past the end", &pastEnd, size - 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto span = FileSpanOf(*c.Stream);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->Handle, file->Handle());
    EXPECT_EQ(span->Offset, c.Offset);
    EXPECT_EQ(span->Size, c.Size);
  }
  // A memory stream has no file handle, so it gives no span, with or without a window over it.
  TMemoryStream memory;
  TVexFileStream onMemory(memory, 0, 0);
  EXPECT_FALSE(FileSpanOf(memory).has_value());
  EXPECT_FALSE(FileSpanOf(onMemory).has_value());
}

TEST_F(FileSpanTest, CopiesExactlyTheSpanAfterWhatTheTargetHolds) {
  // O_TRUNC empties the file and "head" is written first, so the copies must land after those 4
  // bytes rather than at offset 0.
  const int target = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(target, 0);
  ASSERT_EQ(::write(target, "head", 4), 4);
  // Copies bytes [5, size-4); a later empty span must add nothing.
  CopyFileSpan({file->Handle(), 5, static_cast<std::int64_t>(text.size()) - 9}, target);
  CopyFileSpan({file->Handle(), 0, 0}, target);
  ::close(target);
  EXPECT_EQ(ReadBack(dir / "copy"), "head" + text.substr(5, text.size() - 9));
}

TEST_F(FileSpanTest, ASpanBeyondTheFileFails) {
  const int target = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(target, 0);
  // Offset 10 plus the whole file's size ends 10 bytes past the end, so the copy must throw rather
  // than copy less.
  EXPECT_THROW(CopyFileSpan({file->Handle(), 10, static_cast<std::int64_t>(text.size())}, target), EStreamError);
  ::close(target);
}

}  // namespace
}  // namespace kestrane
