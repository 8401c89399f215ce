// A page's binary message is read in large pieces: a large frame waits in the kernel until much of it
// has come, and small frames are read many at a time. Neither may keep back the last bytes of a frame
// or what the page sends right after the message.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "fixtures/net/ServerFixture.h"

namespace kestrane::test {
namespace {

std::string UploadMessage(const std::string& body, const std::string& id) {
  return std::string("cpj\x02", 4) + body + std::string(2, '\0') + id;
}

std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
  return body;
}

std::string UploadAnswer(const std::string& body, const std::string& id) {
  TSha256 hash;
  hash.Update(body.data(), body.size());
  return fmt::format(R"({{ "id" : "{}", "type" : "message", "data" : {{ "size" : {}, "sha256" : "{}" }} }})", id,
                     body.size(), hash.Hex());
}

struct TUploadCase {
  const char* name;
  std::vector<std::size_t> frames;  // the payload sizes of the message's frames
  bool oneFramePerWrite;  // false: the client cuts every frame into pieces of a few KB
};

class BinaryRead : public ServerFixture, public ::testing::WithParamInterface<std::tuple<TUploadCase, bool>> {};

// Each message is followed at once, before its answer is read, by a ping: its bytes arrive with the
// message's last ones and must be read after it, not lost in what was read ahead.
TEST_P(BinaryRead, EveryFrameArrivesWholeAndWhatFollowsIsServed) {
  const auto& [row, tls] = GetParam();
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, tls);
  auto options = ClientOptions(tls);
  options.autoFragment = !row.oneFramePerWrite;
  TWsClient page(port, options);
  page.Connect();
  ASSERT_NE(page.ReadText().find("CONNECTED"), std::string::npos);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string id = fmt::format("UPLOAD0{}", round);
    std::size_t total = 0;
    for (const std::size_t size : row.frames) total += size;
    const std::string body = Body(total);
    const std::string message = UploadMessage(body, id);
    std::vector<std::string> frames;
    std::size_t at = 0;
    for (std::size_t i = 0; i < row.frames.size(); ++i) {
      const std::size_t size = i + 1 == row.frames.size() ? message.size() - at : row.frames[i];
      frames.push_back(message.substr(at, size));
      at += size;
    }
    page.WriteFragments(frames);
    page.WriteText(R"({"id":1,"type":"ping"})");
    ASSERT_EQ(page.ReadText(), UploadAnswer(body, id));
    ASSERT_EQ(page.ReadText(), fmt::format(R"({{ "id" : "{}", "type" : "message", "last" : true }})", id));
    ASSERT_EQ(page.ReadText(), R"({ "id" : "1", "type" : "message", "data" : "pong" })");
    ASSERT_EQ(page.ReadText(), R"({ "id" : "1", "type" : "message", "last" : true })");
  }
}

constexpr std::size_t kKiB = 1024;

// Frames of every length form (7, 16 and 64 bits) at their edges, then thousands of a few bytes each:
// many frames wait in one read-ahead, more than are handed over inside one call, and their headers fall
// across the ends of reads at every offset.
std::vector<std::size_t> TinyFrames() {
  std::vector<std::size_t> frames{1, 2, 125, 126, 127, 65535, 65536, 65537, 3};
  for (std::size_t i = 0; i < 3000; ++i) frames.push_back(i % 9 + 1);
  frames.push_back(40 * kKiB);
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, BinaryRead,
    ::testing::Combine(
        ::testing::Values(
            // One frame each: below the size that waits for a large piece, just above it, and large ones
            // whose last part is smaller than any piece waited for.
            TUploadCase{"frame_of_111k", {111 * kKiB}, true},
            TUploadCase{"frame_of_113k", {113 * kKiB}, true},
            TUploadCase{"frame_of_1m_and_a_byte", {1024 * kKiB + 1}, true},
            TUploadCase{"frames_of_3m_then_tiny", {3072 * kKiB + 17, 3, 300 * kKiB}, true},
            TUploadCase{"tiny_frames_of_every_length_form", TinyFrames(), true},
            // A page's usual message: frames of a few KB, and the message's end inside what is read ahead.
            TUploadCase{"small_frames", {2 * 1024 * kKiB + 5}, false},
            TUploadCase{"small_frames_after_one_large", {700 * kKiB, 900 * kKiB + 9}, false}),
        ::testing::Bool()),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_wss" : "_ws"); });

}  // namespace
}  // namespace kestrane::test
