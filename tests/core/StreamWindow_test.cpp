/*
 * Tests TVexFileStream as a window from a start to an end position of another stream. Its size is
 * end minus start and its positions count from start. Reads stop at the end, seeks outside the
 * window throw, and writes are refused. Windows nest by adding starts, and zero bounds mean the
 * whole inner stream. The window keeps no position of its own: it uses the inner stream's, so
 * windows on one stream move together. Offsets are 64-bit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>

#include "core/Exceptions.h"
#include "core/VexFileStream.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// Each byte equals its index (wrapping after 255), so a byte read shows where in the inner stream
// it came from.
std::vector<std::uint8_t> CountingBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

std::vector<std::uint8_t> Read(TStream& stream, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // Shrinks to the count actually read, so a short read shows in the size.
  out.resize(stream.Read(out.data(), count));
  return out;
}

TEST(StreamWindow, CutsTheBodyOutOfAFrame) {
  TMemoryStream frame(CountingBytes(30));
  // Window 4 to 20 gives a size of 16. Asking for 20 bytes yields bytes 4 to 19, and after that
  // nothing.
  TVexFileStream window(frame, 4, 30 - 10);
  EXPECT_EQ(window.Size(), 16);
  window.SetPosition(0);
  const auto got = Read(window, 20);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), 4);
  EXPECT_EQ(got.back(), 19);
  EXPECT_EQ(Read(window, 1).size(), 0u);
}

TEST(StreamWindow, WindowsNestInTheirInnerStreamsPositions) {
  TMemoryStream w(CountingBytes(40));
  TVexFileStream inner(w, 5, 25);
  // Positions are inner-relative: 2 to 10 inside a window that starts at 5 covers absolute 7 to
  // 15, which is 8 bytes.
  TVexFileStream outer(inner, 2, 10);
  EXPECT_EQ(outer.Size(), 8);
  outer.SetPosition(0);
  const auto got = Read(outer, 100);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got.front(), 7);
  EXPECT_EQ(got.back(), 14);
}

TEST(StreamWindow, SeekFromTheEnd) {
  TMemoryStream s(CountingBytes(30));
  TVexFileStream window(s, 4, 20);
  // End 0 gives 16. End -4 gives 12, which reads absolute bytes 16 to 19. After that read, Current
  // -2 from 16 gives 14.
  EXPECT_EQ(window.Seek(0, SeekOrigin::End), 16);
  EXPECT_EQ(Read(window, 4).size(), 0u);
  EXPECT_EQ(window.Seek(-4, SeekOrigin::End), 12);
  EXPECT_EQ(Read(window, 4), (std::vector<std::uint8_t>{16, 17, 18, 19}));
  EXPECT_EQ(window.Seek(-2, SeekOrigin::Current), 14);
  EXPECT_EQ(window.Position(), 14);
}

TEST(StreamWindow, AZeroWindowIsTheWholeInnerStream) {
  TMemoryStream s(CountingBytes(12));
  TVexFileStream window(s, 0, 0);
  EXPECT_EQ(window.Size(), 12);
  EXPECT_EQ(window.Seek(-2, SeekOrigin::End), 10);
  EXPECT_EQ(Read(window, 10), (std::vector<std::uint8_t>{10, 11}));
}

TEST(StreamWindow, TwoWindowsShareTheInnerPosition) {
  TMemoryStream s(CountingBytes(20));
  TVexFileStream a(s, 2, 12);
  TVexFileStream b(s, 4, 14);
  // This moves the shared stream to absolute 7. b starts at 4, so it reports 3 and reads byte 7.
  a.SetPosition(5);
  EXPECT_EQ(b.Position(), 3);
  EXPECT_EQ(Read(b, 1), std::vector<std::uint8_t>{7});
}

TEST(StreamWindow, NeverReadsOrSeeksOutsideTheWindow) {
  TMemoryStream s(CountingBytes(20));
  TVexFileStream window(s, 4, 8);
  EXPECT_THROW(window.Seek(-1, SeekOrigin::Beginning), EStreamError);
  EXPECT_THROW(window.Seek(-5, SeekOrigin::End), EStreamError);
  // Absolute 1 lies before the window's start of 4, so the read returns nothing instead of byte 1.
  s.SetPosition(1);  // someone else moved the shared stream before the window
  EXPECT_EQ(Read(window, 4).size(), 0u);
  EXPECT_THROW(window.Write("x", 1), EStreamError);
}

TEST(StreamWindow, InvalidBoundsAreRefused) {
  TMemoryStream s(CountingBytes(20));
  // An end before the start, and a negative start, are both refused.
  EXPECT_THROW(TVexFileStream(s, 10, 5), EStreamError);
  EXPECT_THROW(TVexFileStream(s, -1, 5), EStreamError);
}

// A sparse file of more than 4 GiB: window offsets and file reads are 64-bit.
TEST(StreamWindow, WorksBeyondFourGigabytesOfFile) {
  test::TempDir dir;
  const auto path = dir / "big";
  // 5 GiB + 3 does not fit in 32 bits. Writing there leaves a gap before it that reads back as
  // zeros.
  const std::int64_t far = (std::int64_t{5} << 30) + 3;
  {
    TFileStream file(path, TFileStream::Mode::Create);
    file.SetPosition(far);
    file.Write("tail", 4);
  }
  auto file = std::make_shared<TFileStream>(path, TFileStream::Mode::Read);
  // Window far-2 to far+4 gives 6 bytes: two zeros from the gap, then "tail".
  TVexFileStream window(file, far - 2, far + 4);
  EXPECT_EQ(window.Size(), 6);
  window.SetPosition(0);
  const auto got = Read(window, 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string("\0\0tail", 6));
}

}  // namespace
}  // namespace kestrane
