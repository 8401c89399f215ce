/*
 * Tests the request handler that a DispatcherHarness creates for a request. Each fixture test
 * sends an "about" request with id "h", takes the handler the harness made last, and checks the
 * frames that SendMessage, SendBinary, SendError, Finish and ShowMessageDialog put on the harness
 * connection. A weak pointer taken in SetUp shows whether the handler is freed once the test drops
 * its own pointer. Later tests cover a second request that reuses the id, the manager's Destroy,
 * and which watcher pointers binary and text requests receive.
 */
#include <gtest/gtest.h>

#include "server/support/DispatcherHarness.h"

namespace kestrane {
namespace {

using test::DispatcherHarness;

// Exact text of the closing reply for id "h". Frames are compared to it byte for byte, so its
// spacing must match the handler's output.
const std::string kLast = R"({ "id" : "h", "type" : "message", "last" : true })";

class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.Text(R"({"id": "h", "type": "about"})");
    // The handler made for the "about" request. SetUp asserts it is non-null, so every test can
    // dereference it.
    handler = harness.Last();
    weak = handler;
    ASSERT_TRUE(handler);
  }
  // The handler is released when the test lets go of it.
  bool Released() {
    // Drops the test's own reference first, so the weak pointer expires only if nothing else still
    // owns the handler.
    handler.reset();
    return weak.expired();
  }

  DispatcherHarness harness;
  std::shared_ptr<TSubscriber> handler;
  std::weak_ptr<TSubscriber> weak;
};

TEST_F(RequestHandlerTest, SendMessageWithLastSendsTheMessageThenTheLastReply) {
  // With last set, the data frame comes first and kLast second, and the manager no longer counts
  // the handler.
  handler->SendMessage(Json{{"k", "v"}}, true);
  EXPECT_EQ(harness.connection->Texts(),
            (std::vector<std::string>{R"({ "id" : "h", "type" : "message", "data" : { "k" : "v" } })", kLast}));
  EXPECT_TRUE(Released());
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 0u);
}

TEST_F(RequestHandlerTest, AnEmptyBinaryWithLastSendsOnlyTheLastReply) {
  // An empty payload produces no binary frame at all, only the text closing reply.
  handler->SendBinary({}, true);
  const auto frames = harness.connection->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].binary);
  EXPECT_EQ(frames[0].bytes, kLast);
}

TEST_F(RequestHandlerTest, ABinaryReplyIsThePayloadFollowedByTheId) {
  const std::uint8_t payload[] = {1, 2, 3};
  handler->SendBinary(payload, false);
  const auto frames = harness.connection->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].binary);
  // The explicit length of 4 makes the expected bytes the three payload bytes followed by the id
  // "h".
  EXPECT_EQ(frames[0].bytes, std::string("\x01\x02\x03h", 4));
}

TEST_F(RequestHandlerTest, AnErrorIsLoggedAndRepliedThenEndsTheRequest) {
  // A Request error produces an error reply and kLast, and logs one Error event whose message
  // joins the job id and the text with CRLF.
  handler->SendError("Printer not found", TErrorKind::Request, true);
  EXPECT_EQ(harness.connection->Texts(),
            (std::vector<std::string>{R"({ "id" : "h", "type" : "error", "data" : "Printer not found" })", kLast}));
  const auto events = harness.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, TEventType::Error);
  EXPECT_EQ(events[0].message, "Job ID h\r\nAdditional info: Printer not found");
}

TEST_F(RequestHandlerTest, AFinishedHandlerSendsNothingMore) {
  // Only this first Finish emits kLast. The later sends and the second Finish leave no frame, and
  // the dropped error logs no event.
  handler->Finish();
  handler->SendMessage(Json{{"late", true}}, false);
  handler->SendError("late", TErrorKind::Query, false);
  const std::uint8_t payload[] = {9};
  handler->SendBinary(payload, true);
  handler->Finish();
  EXPECT_EQ(harness.connection->Texts(), std::vector<std::string>{kLast});
  EXPECT_TRUE(harness.Events().empty()) << "a dropped error is not logged either";
}

// A page that reuses an id after the end of its request must keep its new handler, even when the old
// handler tries to end its request a second time.
TEST_F(RequestHandlerTest, ASecondFinishNeverRemovesTheNewHandlerOfTheSameId) {
  // The id "h" is free again, so the "serial" request below makes a distinct handler under the
  // same id.
  handler->Finish();
  harness.Text(R"({"id": "h", "type": "serial"})");
  auto newer = harness.Last();
  ASSERT_NE(newer, handler);
  // The stale handler's second Finish and its closing message must not remove the newer handler,
  // so the live count stays at 1.
  handler->Finish();
  handler->SendMessage(Json{{"old", true}}, true);
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 1u);
  // The third expected frame carries this ping's data under "follow", so the ping went to the live
  // handler. The stale handler's "old" message appears nowhere.
  harness.Text(R"({"id": "h", "type": "ping", "data": "{\"n\": 1}"})");
  EXPECT_EQ(harness.connection->Texts(),
            (std::vector<std::string>{kLast, R"({ "id" : "h", "type" : "message", "data" : { "run" : {} } })",
                                      R"({ "id" : "h", "type" : "message", "data" : { "follow" : { "n" : 1 } } })"}));
}

TEST_F(RequestHandlerTest, ShowMessageDialogReturnsTheOwnersAnswer) {
  // The dialog returns the owner's answer (mrCancel) rather than anything tied to the mbOK
  // buttons, and the owner records the text it was shown.
  harness.owner.answer = mrCancel;
  EXPECT_EQ(handler->ShowMessageDialog("Turn the pages over", TMsgDlgType::mtInformation, mbOK), mrCancel);
  EXPECT_EQ(harness.owner.shown, std::vector<std::string>{"Turn the pages over"});
}

TEST_F(RequestHandlerTest, RepliesAfterTheDispatcherDetachedAreDropped) {
  // After Destroy, replies with or without last reach no frame, and the handler is freed once the
  // test lets go.
  harness.manager->Destroy();  // what the connection's going away does
  EXPECT_EQ(harness.manager->LiveHandlerCount(), 0u);
  handler->SendMessage(Json{{"x", 1}}, true);
  handler->SendError("late", TErrorKind::Request, true);
  EXPECT_TRUE(harness.connection->Frames().empty());
  EXPECT_TRUE(Released());
}

// Uses shared_ptr's aliasing constructor: the result shares the anchor's ownership and holds a
// non-null pointer while the anchor lives.
template <class T>
std::shared_ptr<T> FakeWatcher(const std::shared_ptr<int>& anchor) {
  // Only presence is checked; the watcher classes are not needed for that.
  return std::shared_ptr<T>(anchor, reinterpret_cast<T*>(anchor.get()));
}

TEST(RequestHandlerWatchers, BinaryRequestsGetOnlyThePrintJobsWatcher) {
  DispatcherHarness harness;
  auto anchor = std::make_shared<int>(0);
  harness.manager->PrintJobsWatcher = FakeWatcher<TPrintJobsWatcher>(anchor);
  harness.manager->PrintersWatcher = FakeWatcher<TPrintersWatcher>(anchor);
  harness.manager->ScannersWatcher = FakeWatcher<TScannersWatcher>(anchor);

  // A binary request. Its last text reply reports the print-jobs watcher but not the printers
  // watcher, although all three are set.
  harness.Binary(std::string("cpj\x02", 4) + "b" + std::string(2, '\0') + "BINARY01");
  EXPECT_NE(harness.connection->Texts().back().find(R"("printJobsWatcher" : true, "printersWatcher" : false)"),
            std::string::npos);

  // A text request, by contrast, is given all three watchers.
  harness.Text(R"({"id": "t", "type": "ping"})");
  auto text = std::static_pointer_cast<test::EchoHandler>(harness.Last());
  EXPECT_TRUE(text->PrintJobsWatcher && text->PrintersWatcher && text->ScannersWatcher);
}

}  // namespace
}  // namespace kestrane
