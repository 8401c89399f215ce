// Frame assembly on frames made here, one case per way a device may send a page.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sane/SaneFrames.h"

namespace kestrane::test {
namespace {

// Builds the parameters a device would report for one frame. The fields not set here stay zero
// from value-initialisation, and `last` defaults to true so that a one-frame case needs no extra
// argument.
SANE_Parameters Frame(SANE_Frame format, int pixels, int bytesPerLine, int lines, int depth, bool last = true) {
  SANE_Parameters p{};
  p.format = format;
  p.last_frame = last ? SANE_TRUE : SANE_FALSE;
  p.pixels_per_line = pixels;
  p.bytes_per_line = bytesPerLine;
  p.lines = lines;
  p.depth = depth;
  return p;
}

// Runs each frame through BeginFrame, Append and EndFrame. `done` keeps only the last frame's
// EndFrame answer, so a list whose final frame is not marked last fails the EXPECT_TRUE before the
// picture is taken.
TScanPicture Assemble(const std::vector<std::pair<SANE_Parameters, std::vector<std::uint8_t>>>& frames) {
  TSaneFrameAssembler assembler;
  bool done = false;
  for (const auto& [parameters, bytes] : frames) {
    assembler.BeginFrame(parameters);
    // In two reads, as a device may split its data anywhere.
    const std::size_t half = bytes.size() / 2;
    // Splitting at half the bytes makes the assembler carry a partial line across Append calls.
    // For example, 7 bytes go in as 3 and then 4.
    assembler.Append(std::span(bytes.data(), half));
    assembler.Append(std::span(bytes.data() + half, bytes.size() - half));
    done = assembler.EndFrame();
  }
  EXPECT_TRUE(done);
  return assembler.TakePicture();
}

// In the first line, 0b10000000 makes pixel 0 black (0) and pixels 1 to 7 white, and 0b01000000
// makes pixel 8 white and pixel 9 black. Bits past pixel 10 and the 0xEE pad byte are ignored. In
// the second line, 0xFF and 0b11000000 make all ten pixels black.
TEST(SaneFrames, OneBitLinesArePaddedAndSetBitsAreBlack) {
  // 10 pixels in 2 bytes, padded to 3 bytes a line.
  const auto picture = Assemble({{Frame(SANE_FRAME_GRAY, 10, 3, 2, 1), {0b10000000, 0b01000000, 0xEE,  //
                                                                         0xFF, 0b11000000, 0xEE}}});
  ASSERT_EQ(picture.width, 10);
  ASSERT_EQ(picture.height, 2);
  EXPECT_EQ(picture.channels, 1);
  const std::vector<std::uint8_t> expected = {0, 255, 255, 255, 255, 255, 255, 255, 255, 0,  //
                                              0, 0,   0,   0,   0,   0,   0,   0,   0,   0};
  EXPECT_EQ(picture.pixels, expected);
}

// 2 pixels of three 8-bit samples use 6 of the 8 bytes on the line, and the two 0xEE bytes are
// dropped.
TEST(SaneFrames, RgbLinesDropTheirPadding) {
  const auto picture = Assemble({{Frame(SANE_FRAME_RGB, 2, 8, 1, 8), {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}}});
  EXPECT_EQ(picture.channels, 3);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(SaneFrames, SixteenBitSamplesKeepTheirHighByte) {
  // Samples in the machine's order, as the device sends them.
  const std::uint16_t samples[] = {0x1234, 0x5678};
  std::vector<std::uint8_t> line(sizeof samples);
  std::memcpy(line.data(), samples, sizeof samples);
  // memcpy lays the samples out in host byte order. The expected 0x12 and 0x56 hold on either
  // endianness only if the assembler reads each pair as a native 16-bit value.
  const auto picture = Assemble({{Frame(SANE_FRAME_GRAY, 2, 4, 1, 16), line}});
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{0x12, 0x56}));
}

TEST(SaneFrames, AnUnknownHeightIsTheLinesReceived) {
  // A trailing partial line is not a line.
  const auto picture = Assemble({{Frame(SANE_FRAME_GRAY, 2, 2, -1, 8), {1, 2, 3, 4, 5, 6, 7}}});
  EXPECT_EQ(picture.height, 3);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(SaneFrames, ThreePassFramesInterleaveInAnyOrder) {
  // The frames arrive blue, red, green, yet each pixel comes out as red, green, blue. Only the
  // green frame has last set, so Assemble's done comes from it.
  const auto picture = Assemble({{Frame(SANE_FRAME_BLUE, 2, 2, 1, 8, false), {30, 31}},
                                 {Frame(SANE_FRAME_RED, 2, 2, 1, 8, false), {10, 11}},
                                 {Frame(SANE_FRAME_GREEN, 2, 2, 1, 8, true), {20, 21}}});
  EXPECT_EQ(picture.channels, 3);
  EXPECT_EQ(picture.pixels, (std::vector<std::uint8_t>{10, 20, 30, 11, 21, 31}));
}

TEST(SaneFrames, FramesThatMakeNoPictureAreRefused) {
  TSaneFrameAssembler assembler;
  // 10 pixels at 8 bits need 10 bytes, but bytes_per_line is 1.
  EXPECT_THROW(assembler.BeginFrame(Frame(SANE_FRAME_GRAY, 10, 1, 1, 8)), EScanFrame);  // lines too short
  EXPECT_THROW(assembler.BeginFrame(Frame(SANE_FRAME_GRAY, 1, 1, 1, 4)), EScanFrame);   // depth 4
  // 100000 by 100000 lines comes to 10^10 bytes.
  EXPECT_THROW(assembler.BeginFrame(Frame(SANE_FRAME_GRAY, 100000, 100000, 100000, 8)), EScanFrame);  // too large
  // The refused frames left the assembler usable. This frame promises 5 lines, but nothing is
  // appended, so EndFrame finishes the page and TakePicture throws.
  assembler.BeginFrame(Frame(SANE_FRAME_GRAY, 2, 2, 5, 8));
  EXPECT_TRUE(assembler.EndFrame());
  EXPECT_THROW(assembler.TakePicture(), EScanFrame);  // no line arrived
}

}  // namespace
}  // namespace kestrane::test
