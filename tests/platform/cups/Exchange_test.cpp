/*
 * Checks that ExchangeIpp hands a caller what cupsDoRequest hands back for the same request
 * against a test spooler: whether an answer came, its IPP status, and its attributes. Each
 * comparison builds the request twice from a maker and sends it first through libcups, then
 * through ExchangeIpp, on the same connection. Both answers are flattened into text lines with
 * AttributesOf and compared, and the connection must still carry a request afterwards. The cases
 * are an answer longer than libcups' buffer, IPP refusals, an HTTP refusal with no answer, and a
 * spooler that has stopped.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"

namespace kestrane {
namespace {

// What a caller can see of an answer: whether there is one, its status, and every attribute with its values.
struct TSeenAnswer {
  // False when no IPP answer came at all, as after an HTTP refusal or with the spooler gone.
  bool Answered = false;
  // Taken from cupsLastError on the libcups side and from the answer on the ExchangeIpp side, as
  // an int so that both compare alike.
  int Status = 0;
  // One "group name=values" line per attribute, in the order the answer holds them.
  std::vector<std::string> Attributes;
};

// Turning every attribute into one line lets two answers compare with a single vector equality. An
// attribute without a name, such as a group separator, shows as "-". ippAttributeString cuts
// values to the 4096-byte buffer in the same way on both sides.
std::vector<std::string> AttributesOf(ipp_t* message) {
  std::vector<std::string> attributes;
  for (ipp_attribute_t* a = ippFirstAttribute(message); a; a = ippNextAttribute(message)) {
    const char* name = ippGetName(a);
    // The spooler's clock, which may tick between the two requests.
    if (name && ippGetGroupTag(a) == IPP_TAG_OPERATION && std::string(name) == "printer-up-time") continue;
    char value[4096];
    ippAttributeString(a, value, sizeof(value));
    attributes.push_back(std::string(ippTagString(ippGetGroupTag(a))) + " " + (name ? name : "-") + "=" + value);
  }
  return attributes;
}

using TRequestMaker = std::function<IppPtr()>;

TSeenAnswer ByLibcups(TCupsConnection& connection, const TRequestMaker& make, const char* resource) {
  // cupsDoRequest takes the request, hence release(), and returns a response that IppPtr then
  // owns. The status is read from cupsLastError at once, before another call can change it.
  IppPtr response(cupsDoRequest(connection.Http(), make().release(), resource));
  TSeenAnswer seen{response != nullptr, static_cast<int>(cupsLastError()), {}};
  if (response) seen.Attributes = AttributesOf(response.get());
  return seen;
}

TSeenAnswer ByExchange(TCupsConnection& connection, const TRequestMaker& make, const char* resource) {
  // Here the request is passed as an owning pointer, and the status comes from the answer itself.
  const TIppAnswer answer = ExchangeIpp(connection, make(), resource);
  TSeenAnswer seen{answer.Response != nullptr, static_cast<int>(answer.Status), {}};
  if (answer.Response) seen.Attributes = AttributesOf(answer.Response.get());
  return seen;
}

// Libcups goes first, so ExchangeIpp must also cope with whatever state the first exchange left on
// the connection. Both sides get a fresh request from the maker.
void ExpectSameAnswers(TCupsConnection& connection, const TRequestMaker& make, const char* resource = "/") {
  const TSeenAnswer expected = ByLibcups(connection, make, resource);
  const TSeenAnswer seen = ByExchange(connection, make, resource);
  EXPECT_EQ(seen.Answered, expected.Answered);
  EXPECT_EQ(seen.Status, expected.Status);
  EXPECT_EQ(seen.Attributes, expected.Attributes);
  // Both leave the connection ready for the next request.
  EXPECT_TRUE(ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, "")).Ok());
}

class ExchangeIppTest : public ::testing::Test {
 protected:
  // Every fixture test gets a socket queue named "held" on its own spooler.
  ExchangeIppTest() { server_.AddSocketQueue("held", 9); }

  // Members are built in declaration order, so connection_ is made after server_ and destroyed
  // before it.
  test::TCupsTestServer server_;
  TCupsConnection connection_;
};

// The spooler sends a long answer after its header, which libcups then parses a field at a time;
// read whole first, it must come out the same.
TEST_F(ExchangeIppTest, AnAnswerLongerThanTheLibrarysBufferIsReadWhole) {
  // This is a pull subscription to job-created events, so each job made below leaves one event for
  // Get-Notifications to return.
  IppPtr subscribe = NewPrinterRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, "");
  ippAddString(subscribe.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "job-created");
  ippAddString(subscribe.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  const int subscription = IppInt(DoRequest(connection_, std::move(subscribe), "subscribe").get(), "notify-subscription-id");
  // Paused, the queue keeps the jobs below waiting rather than sending them.
  DoRequest(connection_, NewPrinterRequest(IPP_OP_PAUSE_PRINTER, "held"), "pause");
  // Each job name is about 56 characters, and 90 such events must bring the answer past the 32768
  // bytes asserted below.
  for (int i = 0; i < 90; ++i) {
    IppPtr create = NewPrinterRequest(IPP_OP_CREATE_JOB, "held");
    ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 ("a job with a name long enough to make its event longer " + std::to_string(i)).c_str());
    DoRequest(connection_, std::move(create), "create");
  }
  // The request is built afresh on each call because each exchange takes its request. Asking from
  // sequence number 1 returns every event the subscription still holds.
  const TRequestMaker notifications = [&] {
    IppPtr request = NewPrinterRequest(IPP_OP_GET_NOTIFICATIONS, "");
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", subscription);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", 1);
    return request;
  };
  // This first exchange only proves the premise: the answer arrives whole and is large enough to
  // test the long-read path.
  const TIppAnswer answer = ExchangeIpp(connection_, notifications());
  ASSERT_TRUE(answer.Ok()) << answer.Message;
  ASSERT_GT(ippLength(answer.Response.get()), std::size_t{32768}) << "the answer must be longer than libcups' buffer";
  ExpectSameAnswers(connection_, notifications);
}

// Job 9999, which no test creates, and a printer that does not exist each draw an IPP error that
// still comes with an answer.
TEST_F(ExchangeIppTest, AnIppRefusalComesWithTheSpoolersAnswer) {
  ExpectSameAnswers(connection_, [] {
    IppPtr request = NewPrinterRequest(IPP_OP_GET_JOB_ATTRIBUTES, "");
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", 9999);
    return request;
  });
  ExpectSameAnswers(connection_, [] { return NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, "missing"); });
}

// A request the spooler refuses to read at all has no answer, and the status libcups gives it.
TEST(ExchangeIpp, AnHttpRefusalHasNoAnswer) {
  // MaxRequestSize 1 makes the spooler refuse any request body at the HTTP level, so no IPP answer
  // is ever read.
  test::TCupsTestServer server("MaxRequestSize 1\n");
  TCupsConnection connection;
  const TRequestMaker printers = [] { return NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""); };
  // Libcups goes first here. ExchangeIpp must then reach the same status and also add a message.
  const TSeenAnswer expected = ByLibcups(connection, printers, "/");
  const TIppAnswer answer = ExchangeIpp(connection, printers());
  EXPECT_FALSE(expected.Answered);
  EXPECT_FALSE(answer.Response);
  EXPECT_EQ(answer.Status, IPP_STATUS_ERROR_REQUEST_VALUE);
  EXPECT_EQ(answer.Status, expected.Status);
  EXPECT_FALSE(answer.Message.empty());
}

TEST_F(ExchangeIppTest, ASpoolerThatIsGoneIsAFailureWithoutAnAnswer) {
  // The spooler is stopped before any request, so the connection has nowhere to go.
  server_.Stop();
  const TIppAnswer answer = ExchangeIpp(connection_, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""));
  EXPECT_FALSE(answer.Response);
  EXPECT_FALSE(answer.Ok());
  EXPECT_FALSE(answer.Message.empty());
  // Libcups is asked after ExchangeIpp on the same connection, and its last error must equal the
  // status ExchangeIpp reported.
  IppPtr response(cupsDoRequest(connection_.Http(), NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, "").release(), "/"));
  EXPECT_FALSE(response);
  EXPECT_EQ(answer.Status, cupsLastError());
}

}  // namespace
}  // namespace kestrane
