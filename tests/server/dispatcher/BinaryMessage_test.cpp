/*
 * Feeds binary messages to a DispatcherHarness and compares every text reply byte for byte. The
 * cases pin the layout the dispatcher reads: a header that picks the type, then the body, two
 * reserved zero bytes and an eight-byte id at the end, which is why NeitherHeader's id is its last
 * eight characters.
 */
#include <gtest/gtest.h>

#include "core/VexFileStream.h"
#include "server/support/DispatcherHarness.h"

namespace kestrane {
namespace {

using test::DispatcherHarness;

// The header GetBinaryMessageType maps to ClientPrintJob, as the last test shows; a message
// opening with kGroup is answered as ClientPrintJobGroup.
const std::string kJob("cpj\x02", 4);
const std::string kGroup("cpjg\x02", 5);
// Given a length because a literal of two NULs would otherwise make an empty string.
const std::string kReserved("\0\0", 2);

struct BinaryCase {
  const char* name;
  std::string message;
  std::vector<std::string> replies;
  friend void PrintTo(const BinaryCase& row, std::ostream* os) { *os << testing::PrintToString(row.name); }
};

class BinaryMessageTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryMessageTest, RepliesExactly) {
  DispatcherHarness harness;
  harness.Binary(GetParam().message);
  EXPECT_EQ(harness.connection->Texts(), GetParam().replies);
}

// Fourteen bytes get the no-id error while the 15-byte group message is read; a job body is
// exactly the bytes between header and reserved pair, even bytes from the group header; each
// invalid id byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, BinaryMessageTest,
    ::testing::Values(
        BinaryCase{"FourteenBytes", std::string(14, 'x'),
                   {R"({ "id" : "NO_ID", "type" : "error", "data" : "Error: Malformed message. ID not found" })"}},
        BinaryCase{"GroupWithEmptyBody", kGroup + kReserved + "ABCDEFGH",
                   {R"({ "id" : "ABCDEFGH", "type" : "message", "data" : { "type" : "ClientPrintJobGroup", )"
                    R"("body" : "", "printJobsWatcher" : false, "printersWatcher" : false } })"}},
        BinaryCase{"JobBodyIsTheWindow", kJob + "payload" + kReserved + "job00001",
                   {R"({ "id" : "job00001", "type" : "message", "data" : { "type" : "ClientPrintJob", )"
                    R"("body" : "payload", "printJobsWatcher" : false, "printersWatcher" : false } })"}},
        BinaryCase{"JobHeaderIsNotMistakenForGroup", kJob + "g\x02zz" + kReserved + "12345678",
                   {R"({ "id" : "12345678", "type" : "message", "data" : { "type" : "ClientPrintJob", )"
                    R"("body" : "g\u0002zz", "printJobsWatcher" : false, "printersWatcher" : false } })"}},
        BinaryCase{"NeitherHeader", std::string("abcdefghij") + "ABCDEFGHIJ",
                   {R"({ "id" : "CDEFGHIJ", "type" : "error", )"
                    R"("data" : "Error: Malformed message. Operation not supported or invalid message" })"}},
        BinaryCase{"InvalidUtf8IdIsRepaired", kJob + "x" + kReserved + "id\xFF\xFE" "abcd",
                   {"{ \"id\" : \"id\xEF\xBF\xBD\xEF\xBF\xBD" "abcd\", \"type\" : \"message\", \"data\" : { \"type\" : "
                    "\"ClientPrintJob\", \"body\" : \"x\", \"printJobsWatcher\" : false, \"printersWatcher\" : false } }"}}),
    [](const auto& info) { return info.param.name; });

TEST(BinaryMessage, AFollowUpBodyReachesTheLiveHandler) {
  DispatcherHarness harness;
  // The first job stays live, so the second message with its id reaches it as a follow-up body,
  // whatever its header.
  harness.Binary(kJob + "first" + kReserved + "SAMEID01");
  harness.Binary(kGroup + "second" + kReserved + "SAMEID01");
  const auto texts = harness.connection->Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], R"({ "id" : "SAMEID01", "type" : "message", "data" : { "follow" : "second" } })");
}

// A body of 2 GiB or more cannot be a job; the offsets themselves stay 64-bit.
TEST(BinaryMessage, BodiesOfTwoGigabytesOrMoreAreMalformed) {
  test::TempDir dir;
  const auto path = dir / "message";
  // 2^31 + 4 + 10 = 2147483662 bytes: four header bytes and ten for reserved pair and id leave a
  // body of exactly 2^31 bytes.
  const std::int64_t size = (std::int64_t{1} << 31) + 4 + 10;
  {
    TFileStream file(path, TFileStream::Mode::Create);
    file.Write(kJob.data(), kJob.size());
    // Seeking ahead sizes the file without writing the body; the skipped bytes, the reserved pair
    // among them, read as zeros.
    file.SetPosition(size - 8);
    file.Write("BIGBODY1", 8);
  }
  DispatcherHarness harness;
  harness.connection->OnBinaryMessage(std::make_shared<TFileStream>(path, TFileStream::Mode::Read));
  EXPECT_EQ(harness.connection->Texts(),
            (std::vector<std::string>{R"({ "id" : "BIGBODY1", "type" : "error", )"
                                      R"("data" : "Error: Malformed message. Operation not supported or invalid message" })"}));
}

TEST(BinaryMessage, GetBinaryMessageTypeReadsFromTheStart) {
  TMemoryStream job(std::vector<std::uint8_t>{'c', 'p', 'j', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Position 9 is past the header; the type must still come from the first bytes.
  job.SetPosition(9);
  EXPECT_EQ(TSubscriberManager::GetBinaryMessageType(job), TMessageType::ClientPrintJob);
  // The header alone, with no room for reserved bytes and id, gives none.
  TMemoryStream shortOne(std::vector<std::uint8_t>{'c', 'p', 'j', 2});
  EXPECT_EQ(TSubscriberManager::GetBinaryMessageType(shortOne), TMessageType::none);
}

}  // namespace
}  // namespace kestrane
