/*
 * Follows spooler changes through an IPP pull subscription and turns its events into
 * printer-change flags. TCupsChangeSubscription owns its own connection and creates a leased
 * subscription, renewing it halfway through the lease. Each Poll fetches events past the last
 * sequence number and marks the batch as discarded, then re-subscribes when continuity is lost.
 * TSharedChangeEvents lets many readers share one source: under a mutex it queues events numbered
 * from first_, each reader's cursor holds the number of its next event, and the queue is trimmed
 * to what the slowest cursor needs, capped at MaxSharedEvents. The source is opened for the first
 * reader and dropped after the last one leaves.
 */
#include "platform/cups/CupsNotifications.h"

#include <cups/cups.h>

#include <algorithm>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {

namespace {

// Lease requested for each subscription; renewal is due after half of it, 300 seconds, leaving
// room for slow polls.
constexpr int LeaseSeconds = 600;

const char* const SubscribedEvents[] = {
    "job-created",           "job-state-changed",      "job-config-changed", "job-progress",
    "job-completed",         "printer-added",          "printer-deleted",    "printer-modified",
    "printer-state-changed", "printer-config-changed", "server-restarted",
};

// Jobs in these states have left the queue, so a change into one is reported as a deletion.
bool IsTerminalJobState(int state) {
  return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_COMPLETED;
}

// Subscription operations go to the server, not a printer, and name the subscription by its id.
IppPtr NewSubscriptionRequest(ipp_op_t operation, int id) {
  IppPtr request = NewPrinterRequest(operation, "");
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
  return request;
}

}  // namespace

// Example: "job-state-changed" with state completed gives DELETE_JOB, with state processing
// SET_JOB. Unlisted names give 0, and Poll drops those events.
std::uint32_t ChangeFlagsOf(std::string_view event, int jobState) {
  if (event == "job-created") return PRINTER_CHANGE_ADD_JOB;
  if (event == "job-completed") return PRINTER_CHANGE_DELETE_JOB;
  if (event == "job-state-changed" || event == "job-stopped")
    return IsTerminalJobState(jobState) ? PRINTER_CHANGE_DELETE_JOB : PRINTER_CHANGE_SET_JOB;
  if (event == "job-config-changed") return PRINTER_CHANGE_SET_JOB;
  if (event == "job-progress") return PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_WRITE_JOB;
  if (event == "printer-added") return PRINTER_CHANGE_ADD_PRINTER;
  if (event == "printer-deleted") return PRINTER_CHANGE_DELETE_PRINTER;
  if (event == "printer-modified" || event == "printer-state-changed" || event == "printer-config-changed" ||
      event == "printer-stopped" || event == "printer-restarted" || event == "printer-shutdown" ||
      event == "printer-media-changed" || event == "printer-finishings-changed")
    return PRINTER_CHANGE_SET_PRINTER;
  return 0;
}

// Subscribing in the constructor means an object exists only with a live subscription; a refusal
// throws ESpooler.
TCupsChangeSubscription::TCupsChangeSubscription() : connection_(std::make_unique<TCupsConnection>()) { Subscribe(); }

TCupsChangeSubscription::~TCupsChangeSubscription() {
  try {
    Cancel();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the lease ends the subscription anyway
  }
}

void TCupsChangeSubscription::Subscribe() {
  IppPtr request = NewPrinterRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, "");
  ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                static_cast<int>(std::size(SubscribedEvents)), nullptr, SubscribedEvents);
  ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
  ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", LeaseSeconds);
  IppPtr response = DoRequest(*connection_, std::move(request), "Unable to subscribe to spooler changes");
  id_ = IppInt(response.get(), "notify-subscription-id");
  if (id_ <= 0) throw ESpooler("The print spooler returned no subscription id", IPP_STATUS_ERROR_INTERNAL);
  // A new subscription numbers its events from 1, so the last seen sequence starts again at 0.
  lastSequence_ = 0;
  renewAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(LeaseSeconds / 2);
}

void TCupsChangeSubscription::Renew() {
  IppPtr request = NewSubscriptionRequest(IPP_OP_RENEW_SUBSCRIPTION, id_);
  ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", LeaseSeconds);
  DoRequest(*connection_, std::move(request), "Unable to renew the spooler subscription");
  renewAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(LeaseSeconds / 2);
}

void TCupsChangeSubscription::Cancel() {
  if (id_ <= 0) return;
  // The answer is only freed; whatever the spooler replies, id_ becomes 0, so a second Cancel
  // sends nothing.
  IppPtr response(
      cupsDoRequest(connection_->Http(), NewSubscriptionRequest(IPP_OP_CANCEL_SUBSCRIPTION, id_).release(), "/"));
  id_ = 0;
}

TChangeBatch TCupsChangeSubscription::Poll() {
  TChangeBatch batch;
  // A connection the server closed means it may have restarted and dropped events we never saw.
  if (connection_->PeerClosed()) {
    // The connection is replaced before Cancel so the request goes out on a live socket; the old
    // subscription may already be gone.
    connection_->Reconnect();
    Cancel();
    Subscribe();
    batch.Discarded = true;
    return batch;
  }
  // Renewal rides on polling; a subscription left unpolled for the whole lease expires and shows
  // up below as NOT_FOUND.
  if (std::chrono::steady_clock::now() >= renewAt_) Renew();

  IppPtr request = NewPrinterRequest(IPP_OP_GET_NOTIFICATIONS, "");
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id_);
  // Only events after the last one delivered are asked for, and notify-wait 0 makes the call
  // return at once.
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", lastSequence_ + 1);
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 0);
  const TIppAnswer answer = ExchangeIpp(*connection_, std::move(request));
  const ipp_status_t status = answer.Status;
  if (!answer.Ok()) {
    // Not found, service unavailable or no answer at all mean the subscription's history is lost;
    // any other error is raised.
    if (status == IPP_STATUS_ERROR_NOT_FOUND || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || !answer.Response) {
      // The subscription is gone (cancelled, expired, or the server lost it): start again.
      if (!answer.Response) connection_->Reconnect();
      Subscribe();
      batch.Discarded = true;
      return batch;
    }
    RaiseSpoolerError("Unable to read spooler changes", status, answer.Message);
  }
  ipp_t* response = answer.Response.get();

  // An event is a run of event-notification attributes; a separator or an attribute of another
  // group ends it and flushes it.
  TChangeEvent event;
  bool inEvent = false;
  auto flush = [&] {
    if (!inEvent) return;
    inEvent = false;
    // A sequence already seen is a repeat and is skipped.
    if (event.Sequence <= lastSequence_) return;
    // The spooler keeps a bounded number of events; a jump means some were dropped before we read them.
    if (event.Sequence > lastSequence_ + 1) batch.Discarded = true;
    lastSequence_ = event.Sequence;
    // A server restart loses job and printer state, so the whole batch is treated as incomplete.
    if (event.Event == "server-restarted") batch.Discarded = true;
    event.Flags = ChangeFlagsOf(event.Event, event.JobState);
    if (event.Flags != 0) batch.Events.push_back(event);
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION || !name) {
      flush();
      continue;
    }
    if (!inEvent) {
      event = TChangeEvent{};
      inEvent = true;
    }
    const std::string_view n = name;
    if (n == "notify-sequence-number")
      event.Sequence = ippGetInteger(a, 0);
    else if (n == "notify-subscribed-event")
      event.Event = ippGetString(a, 0, nullptr);
    else if (n == "printer-name")
      event.Printer = ippGetString(a, 0, nullptr);
    else if (n == "notify-job-id")
      event.JobId = ippGetInteger(a, 0);
    else if (n == "job-state")
      event.JobState = ippGetInteger(a, 0);
  }
  flush();
  // Once anything was lost, the caller gets only the Discarded flag and must refresh everything,
  // not apply partial events.
  if (batch.Discarded) batch.Events.clear();
  return batch;
}

namespace {

class TSpoolerChangeEvents : public IChangeEventSource {
 public:
  TChangeBatch Poll() override { return subscription_.Poll(); }

 private:
  TCupsChangeSubscription subscription_;
};

}  // namespace

std::unique_ptr<IChangeEventSource> OpenSpoolerChangeEvents() { return std::make_unique<TSpoolerChangeEvents>(); }

class TSharedChangeEvents::TReader : public IChangeEventSource {
 public:
  explicit TReader(std::shared_ptr<TSharedChangeEvents> shared) : shared_(std::move(shared)) {}
  // The reader's cursor leaves the shared list here; the shared_ptr keeps the shared object alive
  // until then.
  ~TReader() override { shared_->Forget(cursor_); }
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // A zero maximum age makes every Poll query the source; PollAtMostAged reuses a fetch younger
  // than maxAge.
  TChangeBatch Poll() override { return shared_->Poll(cursor_, std::chrono::milliseconds(0)); }
  TChangeBatch PollAtMostAged(std::chrono::milliseconds maxAge) override { return shared_->Poll(cursor_, maxAge); }
  TCursor& Cursor() { return cursor_; }

 private:
  std::shared_ptr<TSharedChangeEvents> shared_;
  TCursor cursor_;
};

namespace {

// Events kept for a reader that polls seldom; one further behind is told it lost some.
constexpr std::size_t MaxSharedEvents = 4096;

}  // namespace

TSharedChangeEvents::TSharedChangeEvents(std::function<std::unique_ptr<IChangeEventSource>()> open)
    : open_(std::move(open)) {}

TSharedChangeEvents::~TSharedChangeEvents() = default;

std::unique_ptr<IChangeEventSource> TSharedChangeEvents::OpenReader() {
  // shared_from_this requires the shared object to be owned by a std::shared_ptr.
  auto reader = std::make_unique<TReader>(shared_from_this());
  TMutexLock lock(mutex_);
  if (!source_) OpenLocked();
  // A new reader starts at the end of the queue and sees only events fetched after it joined.
  reader->Cursor().Next = first_ + events_.size();
  cursors_.push_back(&reader->Cursor());
  return reader;
}

void TSharedChangeEvents::Forget(TCursor& cursor) {
  TMutexLock lock(mutex_);
  std::erase(cursors_, &cursor);
  // The departing cursor may have been the oldest, so events only it needed are released.
  TrimLocked();
  // The last reader gone, nobody needs the subscription until the next one comes.
  if (cursors_.empty()) source_.reset();
}

void TSharedChangeEvents::OpenLocked() {
  source_ = open_();
  // asked_ false forces the next Poll to query the fresh source regardless of maxAge.
  asked_ = false;
  // A new subscription starts after whatever happened while there was none.
  for (TCursor* c : cursors_) c->Discarded = true;
}

TChangeBatch TSharedChangeEvents::Poll(TCursor& cursor, std::chrono::milliseconds maxAge) {
  TMutexLock lock(mutex_);
  if (!source_) OpenLocked();
  // Example: with maxAge 500 ms and the last fetch 200 ms ago, the source is not queried and the
  // reader gets only what is queued.
  if (!asked_ || std::chrono::steady_clock::now() - askedAt_ >= maxAge) {
    TChangeBatch batch;
    try {
      batch = source_->Poll();
    } catch (...) {
      // A source that threw is dropped; the next Poll reopens it, and OpenLocked marks every
      // cursor discarded.
      source_.reset();
      throw;
    }
    asked_ = true;
    askedAt_ = std::chrono::steady_clock::now();
    if (batch.Discarded)
      for (TCursor* c : cursors_) c->Discarded = true;
    events_.insert(events_.end(), batch.Events.begin(), batch.Events.end());
  }
  TChangeBatch batch;
  batch.Discarded = cursor.Discarded;
  cursor.Discarded = false;
  // A discarded reader gets no events and jumps to the end, since it must refresh everything
  // anyway.
  if (!batch.Discarded)
    batch.Events.assign(events_.begin() + static_cast<std::ptrdiff_t>(cursor.Next - first_), events_.end());
  cursor.Next = first_ + events_.size();
  TrimLocked();
  return batch;
}

void TSharedChangeEvents::TrimLocked() {
  // With no cursors keepFrom is the end of the queue, so every event is dropped.
  std::uint64_t keepFrom = first_ + events_.size();
  for (const TCursor* c : cursors_) keepFrom = std::min(keepFrom, c->Next);
  // Example: first_ 0, 4100 events, cursors at 0 and 4100: four events are popped for the cap,
  // first_ becomes 4, and the cursor at 0 is moved to 4 and marked discarded below.
  while (first_ < keepFrom || events_.size() > MaxSharedEvents) {
    events_.pop_front();
    ++first_;
  }
  for (TCursor* c : cursors_)
    if (c->Next < first_) {
      c->Next = first_;
      c->Discarded = true;
    }
}

}  // namespace kestrane
