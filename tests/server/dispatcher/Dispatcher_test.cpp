/*
 * Drives the text side of the dispatcher through a DispatcherHarness, or a bare TSubscriberManager
 * on a RecordingConnection, and checks exact replies, live handlers and logged events. A message
 * is first read, which parses it and its id, then handled, which starts a handler or follows one
 * up; harness.Read returns the handling as a function so tests can run the two steps apart, on
 * another thread or under an allocation counter. A message whose id names a live handler is that
 * handler's follow-up, and a reply marked last releases the handler so the id can start a new
 * request.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "server/HandlerFactories.h"
#include "server/support/DispatcherHarness.h"
#include "server/support/LargeAllocations.h"

namespace kestrane {
namespace {

using test::DispatcherHarness;

// One row: a text message and every text the connection must hold after it, in order.
struct TextCase {
  const char* name;
  std::string message;
  std::vector<std::string> replies;
  friend void PrintTo(const TextCase& row, std::ostream* os) { *os << testing::PrintToString(row.name); }
};

class TextMessageTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextMessageTest, RepliesExactly) {
  DispatcherHarness harness;
  harness.Text(GetParam().message);
  EXPECT_EQ(harness.connection->Texts(), GetParam().replies);
}

// Without an id to echo, the error reply uses NO_ID.
const std::string kNoIdReply = R"({ "id" : "NO_ID", "type" : "error", "data" : "Error: Malformed message. ID not found" })";
// The id is inserted as it stands in the JSON text, already escaped, as IdNeedsEscaping expects.
std::string Unsupported(const std::string& id) {
  return R"({ "id" : ")" + id +
         R"(", "type" : "error", "data" : "Error: Malformed message. Operation not supported or invalid message" })";
}

// ping answers its data text parsed under run, so a data object instead of text gives an empty
// object. Ids of any number or boolean come back as text: a whole number is written as an integer,
// 2e3 as 2000 and -7.0 as -7, while 1.5 and the twenty-digit id keep their written digits. Type
// names match exactly, so PING and the binary name ClientPrintJob are unsupported.
INSTANTIATE_TEST_SUITE_P(
    Table, TextMessageTest,
    ::testing::Values(
        TextCase{"NumericIdIsText", R"({"id": 5, "type": "ping"})",
                 {R"({ "id" : "5", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"StringId", R"({"id": "abc", "type": "ping", "data": "{\"x\": [1, \"y\"]}"})",
                 {R"({ "id" : "abc", "type" : "message", "data" : { "run" : { "x" : [1, "y"] } } })"}},
        TextCase{"DataObjectInsteadOfTextIsEmpty", R"({"id": "1", "type": "ping", "data": {"x": 1}})",
                 {R"({ "id" : "1", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"NoId", R"({"type": "ping"})", {kNoIdReply}},
        TextCase{"NotAnObject", R"([1, 2])", {kNoIdReply}},
        TextCase{"TypeInCapitals", R"({"id": "7", "type": "PING"})", {Unsupported("7")}},
        TextCase{"TypeMissing", R"({"id": "7"})", {Unsupported("7")}},
        TextCase{"TypeNotAString", R"({"id": "7", "type": 3})", {Unsupported("7")}},
        TextCase{"BinaryKindByName", R"({"id": "7", "type": "ClientPrintJob"})", {Unsupported("7")}},
        TextCase{"KnownTypeWithoutHandlerYet", R"({"id": "7", "type": "scan_job"})", {Unsupported("7")}},
        // A whole number is one id however it is written, as every integer the system reads.
        TextCase{"WholeIdWithAFraction", R"({"id": 5.0, "type": "ping"})",
                 {R"({ "id" : "5", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"WholeIdWithAnExponent", R"({"id": 2e3, "type": "ping"})",
                 {R"({ "id" : "2000", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"NegativeWholeId", R"({"id": -7.0, "type": "ping"})",
                 {R"({ "id" : "-7", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"IdPastTheIntegersStaysAsWritten", R"({"id": 18446744073709551615, "type": "ping"})",
                 {R"({ "id" : "18446744073709551615", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"FractionalId", R"({"id": 1.5, "type": "ping"})",
                 {R"({ "id" : "1.5", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"BooleanId", R"({"id": true, "type": "ping"})",
                 {R"({ "id" : "true", "type" : "message", "data" : { "run" : {} } })"}},
        TextCase{"IdNeedsEscaping", R"({"id": "a\"b", "type": "nope"})", {Unsupported("a\\\"b")}}),
    [](const auto& info) { return info.param.name; });

TEST(TextMessage, EveryRequestTypeOfTheProtocolIsAnswered) {
  // Types without a handler in this build answer as unsupported, never silently.
  const char* types[] = {"scan_job", "about", "update", "printers_list", "printers_complete_list", "ping",
                         "fonts_list", "serial", "serial_ports_list", "scanner_list", "on_printer_creation",
                         "on_printer_modification", "refresh_printers", "on_printer_deletion",
                         "session_certificate", "mac_address", "get_user", "get_default_paper_name",
                         "get_default_tray_name", "get_paper_info", "get_papers", "get_trays", "tcp",
                         "bt_devices_list", "bt", "get_media_types", "get_device_id", "printer_delete_jobs",
                         "ipp_message", "sites_manager", "video_input_list", "scanners_complete_list"};
  test::TempDir dir;
  TEventLog log(dir / "events.jsonl", "kestrane1", false);
  test::RecordingConnection connection;
  // Shared, so the test asks the very factories the manager dispatches with which types have a
  // request handler.
  const auto factories = std::make_shared<THandlerFactories>(DefaultHandlerFactories());
  auto manager = TSubscriberManager::Create(nullptr, log, connection, nullptr, factories);
  int n = 0;
  // Each name must map to a type; served types are skipped, so n counts only messages sent and
  // their ids run r0, r1 and on.
  for (const char* type : types) {
    EXPECT_NE(TextMessageTypeFromName(type), TMessageType::none) << type;
    // Served types are tested with their handlers, against the spoolers and devices their tests start.
    if (factories->Request(TextMessageTypeFromName(type)) != nullptr) continue;
    connection.OnTextMessage(R"({"id": "r)" + std::to_string(n) + R"(", "type": ")" + type + R"("})");
    ++n;
  }
  const auto replies = connection.Texts();
  // Ids follow sending order, so reply i must be the unsupported reply for r i.
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], Unsupported("r" + std::to_string(i)));
}

struct EscapeCase {
  const char* name;
  std::string message;
  friend void PrintTo(const EscapeCase& row, std::ostream* os) { *os << testing::PrintToString(row.name); }
};

class EscapingFailureTest : public ::testing::TestWithParam<EscapeCase> {};

// These end the connection: no reply, the failure is thrown to the connection, and it is logged.
TEST_P(EscapingFailureTest, ThrowsWithoutReplyAndLogs) {
  DispatcherHarness harness;
  // A live ping handler gives FollowUpDataNotJson something to follow up; Clear then drops its
  // reply so the empty check covers the failing message alone.
  harness.Text(R"({"id": "live", "type": "ping"})");
  harness.connection->Clear();
  std::function<void()> handle;
  // Reading must not throw even for broken JSON: the failure found there is thrown when the
  // returned function runs.
  ASSERT_NO_THROW(handle = harness.Read(GetParam().message)) << "reading a message only finds its failure";
  EXPECT_ANY_THROW(handle());
  EXPECT_TRUE(harness.connection->Texts().empty());
  const auto events = harness.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, TEventType::Error);
  EXPECT_NE(events.back().message.find("the connection is closed"), std::string::npos);
}

// DeepMessage and DeepData nest 300 arrays, in the message and in its data text; UnendingBrackets
// is 1 MiB of opening brackets never closed.
INSTANTIATE_TEST_SUITE_P(Table, EscapingFailureTest,
                         ::testing::Values(EscapeCase{"NotJson", "not json"},
                                           EscapeCase{"NullId", R"({"id": null, "type": "ping"})"},
                                           EscapeCase{"ArrayId", R"({"id": [1], "type": "ping"})"},
                                           EscapeCase{"ObjectId", R"({"id": {}, "type": "ping"})"},
                                           EscapeCase{"DataNotJson", R"({"id": "1", "type": "ping", "data": "{x"})"},
                                           EscapeCase{"FollowUpDataNotJson",
                                                      R"({"id": "live", "type": "ping", "data": "{x"})"},
                                           EscapeCase{"HandlerRunThrows", R"({"id": "2", "type": "fonts_list"})"},
                                           // Valid JSON but nested past the bound: refused like broken JSON.
                                           EscapeCase{"DeepMessage", R"({"id": "3", "type": "ping", "x": )" +
                                                                         std::string(300, '[') + std::string(300, ']') + "}"},
                                           EscapeCase{"UnendingBrackets", std::string(1 << 20, '[')},
                                           EscapeCase{"DeepData", R"({"id": "4", "type": "ping", "data": ")" +
                                                                      std::string(300, '[') + std::string(300, ']') + R"("})"}),
                         [](const auto& info) { return info.param.name; });

// An id can be as large as the message: it is read and written as JSON once, where the message arrived,
// and every reply of its request sends that one text.
TEST(LargeIds, AreReadWhereTheMessageArrivesAndSharedByEveryReply) {
  DispatcherHarness harness;
  // 1 MiB of letters plus a quote, so the JSON form needs an escape; wire is that escaped text
  // each reply must embed.
  const std::string id = std::string(1 << 20, 'i') + "\"";
  const std::string wire = Json(id).dump();
  std::function<void()> handle;
  // Reading runs on another thread, joined before handling; afterwards no frame is sent and no
  // handler exists yet.
  std::thread([&] { handle = harness.Read(WriteJsonLine(Json{{"id", id}, {"type", "serial"}})); }).join();
  EXPECT_TRUE(harness.connection->Frames().empty());
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 0u) << "the dispatcher is left to the handling";

  // Handling starts the serial handler; the finish follow-up makes it send its last reply, giving
  // the two frames below.
  handle();
  harness.Text(WriteJsonLine(Json{{"id", id}, {"type", "serial"}, {"data", R"({"finish": true})"}}));
  const auto frames = harness.connection->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, "{ \"id\" : " + wire + R"(, "type" : "message", "data" : { "run" : {} } })");
  EXPECT_EQ(frames[1].bytes, "{ \"id\" : " + wire + R"(, "type" : "message", "last" : true })");
  // Both frames must point at one shared text, the id written once while reading.
  ASSERT_NE(frames[0].shared, nullptr);
  EXPECT_EQ(frames[0].shared, frames[1].shared) << "the id was written again for a reply";
}

// Once a message is read, handling it makes no copy of its id, however large: that step is the GUI
// thread's, and a copy there holds every other page for as long as it takes.
struct TLargeIdCase {
  const char* name;
  const char* type;
  bool live;  // a request of the same id is running: the message is its follow-up
  std::size_t replies;
};

class LargeIdHandling : public ::testing::TestWithParam<TLargeIdCase> {};

TEST_P(LargeIdHandling, CopiesNoId) {
  // 8 << 20 is 8 MiB; TLargeAllocations is given that size and counts while in scope, so a copy of
  // the id during handle() shows up as a count.
  constexpr std::size_t kIdSize = 8 << 20;
  DispatcherHarness harness;
  const std::string id(kIdSize, 'i');
  // For a follow-up, a serial request with the same id starts first and its reply is cleared, so
  // only the follow-up's frames count.
  if (GetParam().live) harness.Text(WriteJsonLine(Json{{"id", id}, {"type", "serial"}}));
  harness.connection->Clear();
  // Read before the counter exists, so only the handling is measured.
  const auto handle = harness.Read(WriteJsonLine(Json{{"id", id}, {"type", GetParam().type}, {"data", "{}"}}));
  std::size_t copies = 0;
  {
    test::TLargeAllocations large(kIdSize);
    handle();
    copies = large.Count();
  }
  EXPECT_EQ(copies, 0u);
  const auto frames = harness.connection->Frames();
  ASSERT_EQ(frames.size(), GetParam().replies);
  // Only for a new request that replied: its frame must write the very JSON its handler's
  // RequestId holds, and the handler keeps the full id.
  if (const auto handler = harness.Last(); handler && !GetParam().live && GetParam().replies > 0) {
    EXPECT_EQ(frames[0].shared.get(), &handler->RequestId()->json) << "the reply writes another id than its handler's";
    EXPECT_EQ(handler->Id(), id);
  }
}

// about replies nothing and nope gets the unsupported reply; FollowUp answers through the live
// serial handler.
INSTANTIATE_TEST_SUITE_P(Table, LargeIdHandling,
                         ::testing::Values(TLargeIdCase{"RequestThatReplies", "ping", false, 1},
                                           TLargeIdCase{"RequestThatSaysNothing", "about", false, 0},
                                           TLargeIdCase{"UnsupportedType", "nope", false, 1},
                                           TLargeIdCase{"FollowUp", "serial", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FollowUps, AKnownTypeWithALiveIdReachesThatHandler) {
  DispatcherHarness harness;
  harness.Text(R"({"id": "s", "type": "serial"})");
  auto handler = harness.Last();
  // A ping type with the live id goes to the serial handler, its data parsed under follow.
  harness.Text(R"({"id": "s", "type": "ping", "data": "{\"send\": \"AT\"}"})");
  EXPECT_EQ(harness.Last(), handler) << "no new handler for a follow-up";
  EXPECT_EQ(harness.connection->Texts().back(),
            R"({ "id" : "s", "type" : "message", "data" : { "follow" : { "send" : "AT" } } })");
}

TEST(FollowUps, AnUnknownTypeWithALiveIdGetsTheErrorAndTheHandlerStays) {
  DispatcherHarness harness;
  harness.Text(R"({"id": "s", "type": "serial"})");
  auto handler = harness.Last();
  // The unknown type gets the unsupported reply but leaves the serial handler live, so the next
  // message with id s still follows it up.
  harness.Text(R"({"id": "s", "type": "bogus"})");
  EXPECT_EQ(harness.connection->Texts().back(), Unsupported("s"));
  harness.Text(R"({"id": "s", "type": "serial", "data": "{\"n\": 2}"})");
  EXPECT_EQ(harness.connection->Texts().back(),
            R"({ "id" : "s", "type" : "message", "data" : { "follow" : { "n" : 2 } } })");
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 1u);
}

TEST(FollowUps, AHandlerWithoutFollowUpEventIgnoresThem) {
  DispatcherHarness harness;
  // about's handler stays live and sends nothing, even for its follow-up.
  harness.Text(R"({"id": "q", "type": "about"})");
  harness.Text(R"({"id": "q", "type": "ping", "data": "{\"x\": 1}"})");
  EXPECT_TRUE(harness.connection->Texts().empty());
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 1u);
}

TEST(FollowUps, AfterTheLastReplyTheIdStartsANewRequest) {
  DispatcherHarness harness;
  harness.Text(R"({"id": "r", "type": "serial"})");
  auto first = harness.LastWeak();
  // finish makes the handler send its last reply; the manager then drops it, the weak pointer
  // expires, and id r starts a fresh ping.
  harness.Text(R"({"id": "r", "type": "serial", "data": "{\"finish\": true}"})");
  EXPECT_TRUE(first.expired()) << "a finished handler is released";
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 0u);
  harness.Text(R"({"id": "r", "type": "ping"})");
  EXPECT_EQ(harness.connection->Texts(), (std::vector<std::string>{
                                             R"({ "id" : "r", "type" : "message", "data" : { "run" : {} } })",
                                             R"({ "id" : "r", "type" : "message", "last" : true })",
                                             R"({ "id" : "r", "type" : "message", "data" : { "run" : {} } })"}));
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 1u);
}

TEST(Dispatcher, DestroyingTheConnectionDestroysItsHandlers) {
  DispatcherHarness harness;
  harness.Text(R"({"id": "a", "type": "serial"})");
  auto a = harness.LastWeak();
  harness.Text(R"({"id": "b", "type": "about"})");
  auto b = harness.LastWeak();
  // The manager outlives the connection, yet both the serial and the about handler go with it.
  harness.connection.reset();
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(b.expired());
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 0u);
}

}  // namespace
}  // namespace kestrane
