/*
 * Tests spooler change notifications as callers read them: TCupsChangeSubscription polls one
 * subscription, and TSharedChangeEvents lets several readers share one. PollUntil keeps polling
 * and gathering each batch's events, counting the batches marked discarded, until a condition
 * holds or 30 seconds pass. Count and Has then look for one kind of change on one printer. The
 * tests check that each reader gets every event once, that printer and job changes arrive in
 * order, and that a subscription lost to cancellation or to a spooler restart is reported as
 * discarded and then resumes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/CupsNotifications.h"
#include "platform/cups/Ipp.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

struct TSeen {
  // Every event from every poll, in the order the polls returned them.
  std::vector<TChangeEvent> Events;
  // This counts polled batches marked discarded, not events lost.
  int Discarded = 0;
};

// Polls until `done` holds for what the subscription told, or the time is up.
TSeen PollUntil(const std::function<TChangeBatch()>& poll, const std::function<bool(const TSeen&)>& done) {
  TSeen seen;
  // The result of WaitUntil is not used. Callers check what was seen instead, so a timeout shows
  // up as a missing event.
  test::WaitUntil(
      [&] {
        TChangeBatch batch = poll();
        seen.Discarded += batch.Discarded ? 1 : 0;
        seen.Events.insert(seen.Events.end(), batch.Events.begin(), batch.Events.end());
        return done(seen);
      },
      std::chrono::seconds(30));
  return seen;
}

// This is the single-subscription form, polled with Poll.
TSeen PollUntil(TCupsChangeSubscription& subscription, const std::function<bool(const TSeen&)>& done) {
  return PollUntil([&] { return subscription.Poll(); }, done);
}

// An event counts when it shares any bit with `flag` and names the given printer, so a flag made
// of several bits matches an event carrying any one of them.
int Count(const TSeen& seen, std::uint32_t flag, const std::string& printer) {
  return static_cast<int>(std::count_if(seen.Events.begin(), seen.Events.end(),
                                        [&](const TChangeEvent& e) { return (e.Flags & flag) && e.Printer == printer; }));
}

bool Has(const TSeen& seen, std::uint32_t flag, const std::string& printer) { return Count(seen, flag, printer) > 0; }

// One batch becomes a TSeen, with Discarded set to 1 when the batch was marked discarded.
TSeen Seen(const TChangeBatch& batch) { return {batch.Events, batch.Discarded ? 1 : 0}; }

// Readers of one subscription: each gets every event once, one content with an older answer gets what
// another asked for without asking again, and a lost subscription reaches every reader.
TEST(SharedChangeEvents, EveryReaderGetsEachEventOnceAndThePatientOneAsksNothing) {
  test::TCupsTestServer server;
  auto shared = std::make_shared<TSharedChangeEvents>();
  std::unique_ptr<IChangeEventSource> eager = shared->OpenReader();
  std::unique_ptr<IChangeEventSource> patient = shared->OpenReader();
  // Two readers, but only one subscription on the spooler.
  EXPECT_EQ(server.Subscriptions(), 1);

  server.AddSocketQueue("first", 9);
  const TSeen asked = PollUntil([&] { return eager->Poll(); },
                                [](const TSeen& s) { return Has(s, PRINTER_CHANGE_ADD_PRINTER, "first"); });
  // The event is counted exactly once, though it may have taken several polls to arrive.
  EXPECT_EQ(Count(asked, PRINTER_CHANGE_ADD_PRINTER, "first"), 1);
  // One hour is old enough to accept the answer the eager reader fetched moments ago, and that
  // answer is how the patient reader gets the event.
  const TSeen told = Seen(patient->PollAtMostAged(std::chrono::hours(1)));
  EXPECT_EQ(told.Discarded, 0);
  EXPECT_EQ(Count(told, PRINTER_CHANGE_ADD_PRINTER, "first"), 1);
  // A second read with the same age bound yields nothing, because each event reaches a reader
  // once.
  EXPECT_TRUE(patient->PollAtMostAged(std::chrono::hours(1)).Events.empty());
  // The eager reader does not see the event again either.
  EXPECT_FALSE(Has(Seen(eager->Poll()), PRINTER_CHANGE_ADD_PRINTER, "first"));

  // A restart loses the subscription. The eager reader must see a discarded batch, and the patient
  // reader is told as well.
  server.Restart();
  EXPECT_GT(PollUntil([&] { return eager->Poll(); }, [](const TSeen& s) { return s.Discarded > 0; }).Discarded, 0);
  EXPECT_TRUE(patient->PollAtMostAged(std::chrono::hours(1)).Discarded);
  eager.reset();
  patient.reset();
  // The last reader gone, the subscription goes too.
  EXPECT_EQ(server.Subscriptions(), 0);
}

TEST(ChangeSubscription, ReportsPrinterAndJobChangesInOrder) {
  test::TCupsTestServer server;
  test::TTcpSink sink;
  // It is made before the queue exists, so the queue's creation is among the events.
  TCupsChangeSubscription subscription;

  server.AddSocketQueue("watched", sink.Port());
  TCupsConnection connection;
  TCupsRawDocument document(connection, "watched");
  // A four-byte raw job goes to the sink, and the queue is deleted only once the job has ended.
  // This yields add-job, delete-job and delete-printer, in that order, after add-printer.
  const int id = document.Start("watched job", "");
  document.Write("data", 4);
  document.Close();
  server.WaitForJobEnd(id);
  server.DeleteQueue("watched");

  // Polling runs until the last milestone, the queue's deletion, is seen.
  const TSeen seen =
      PollUntil(subscription, [](const TSeen& s) { return Has(s, PRINTER_CHANGE_DELETE_PRINTER, "watched"); });
  EXPECT_EQ(seen.Discarded, 0);

  // The milestones appear in this order, whatever state changes come between them.
  struct TMilestone {
    std::uint32_t Flags;
    int JobId;
  };
  const TMilestone milestones[] = {{PRINTER_CHANGE_ADD_PRINTER, 0},
                                   {PRINTER_CHANGE_ADD_JOB, id},
                                   {PRINTER_CHANGE_DELETE_JOB, id},
                                   {PRINTER_CHANGE_DELETE_PRINTER, 0}};
  // next moves on only at an exact match of flags and job id with the expected milestone, so
  // anything between milestones is skipped. It reaches 4 only if all four milestones come in
  // order.
  std::size_t next = 0;
  for (const TChangeEvent& e : seen.Events) {
    EXPECT_EQ(e.Printer, "watched") << e.Event;
    if (next < std::size(milestones) && e.Flags == milestones[next].Flags && e.JobId == milestones[next].JobId) ++next;
    // Every event about this job must carry at least one of the add, set or delete bits.
    if (e.JobId == id && e.Flags & PRINTER_CHANGE_JOB) {
      EXPECT_NE(e.Flags & (PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_DELETE_JOB), 0u) << e.Event;
    }
  }
  EXPECT_EQ(next, std::size(milestones));
}

struct TLossCase {
  const char* Name;
  // Lose receives the spooler and the id of the subscription it must lose.
  std::function<void(test::TCupsTestServer&, int subscriptionId)> Lose;
};

// This lets gtest print a case by its name.
void PrintTo(const TLossCase& c, std::ostream* out) { *out << c.Name; }

class LostSubscription : public ::testing::TestWithParam<TLossCase> {};

TEST_P(LostSubscription, IsReportedAsDiscardedAndResumes) {
  test::TCupsTestServer server;
  TCupsChangeSubscription subscription;
  // The id is read before the loss, because the cancel case needs it.
  const int first = subscription.SubscriptionId();
  GetParam().Lose(server, first);

  const TSeen lost = PollUntil(subscription, [](const TSeen& s) { return s.Discarded > 0; });
  ASSERT_GT(lost.Discarded, 0);
  // After the loss, the id must not be left at 0.
  EXPECT_NE(subscription.SubscriptionId(), 0);

  // A queue added after the loss must be reported, which shows the subscription resumed.
  server.AddSocketQueue("after", 9);
  const TSeen resumed =
      PollUntil(subscription, [](const TSeen& s) { return Has(s, PRINTER_CHANGE_ADD_PRINTER, "after"); });
  EXPECT_TRUE(Has(resumed, PRINTER_CHANGE_ADD_PRINTER, "after"));
}

INSTANTIATE_TEST_SUITE_P(Causes, LostSubscription,
                         ::testing::Values(TLossCase{"Cancelled",
                                                     [](test::TCupsTestServer&, int id) {
                                                       // A separate connection cancels the subscription, as
                                                       // another client would.
                                                       TCupsConnection other;
                                                       IppPtr request =
                                                           NewPrinterRequest(IPP_OP_CANCEL_SUBSCRIPTION, "");
                                                       ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER,
                                                                     "notify-subscription-id", id);
                                                       DoRequest(other, std::move(request), "cancel");
                                                     }},
                                           TLossCase{"ServerRestart",
                                                     [](test::TCupsTestServer& server, int) { server.Restart(); }}),
                         [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace kestrane
