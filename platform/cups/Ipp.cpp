#include "platform/cups/Ipp.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {

std::string PrinterUri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

IppPtr NewPrinterRequest(ipp_op_t operation, const std::string& printer) {
  IppPtr request(ippNewRequest(operation));
  const std::string uri = printer.empty() ? std::string("ipp://localhost/") : PrinterUri(printer);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

namespace {

using TAnswerClock = std::chrono::steady_clock;

// What libcups keeps of one value beyond its bytes on the wire: the attribute or value record, the
// string pool's entry and the allocator's headers (65 to 105 bytes, measured).
constexpr std::size_t kValueCost = 96;
// The socket is read in pieces this large; ippReadIO asks for one field at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// A wait on the socket that lasts this long looks at the deadline before it goes on.
constexpr double kWaitSlice = 0.25;
// Password and encryption refusals answered before the exchange gives up.
constexpr int kMaxAttempts = 3;

enum class TOverrun { None, Size, Time, Broken };

constexpr const char* kErrAnswerUnreadable = "The answer of the print spooler could not be read";

// What one exchange may still spend: the answer's memory, and the time until its deadline.
class TAnswerBudget {
 public:
  explicit TAnswerBudget(const TAnswerBounds& bounds) : left_(bounds.Size), deadline_(TAnswerClock::now() + bounds.Time) {}

  bool Spend(std::size_t cost) {
    if (cost > left_) return Fail(TOverrun::Size);
    left_ -= cost;
    return true;
  }
  bool InTime() { return TAnswerClock::now() < deadline_ || Fail(TOverrun::Time); }
  // Why the answer failed where libcups or the reader gave up: the bound it met, else the clock's word.
  TOverrun Why() {
    InTime();  // records a deadline that has passed
    return overrun_ == TOverrun::None ? TOverrun::Broken : overrun_;
  }
  bool Fail(TOverrun overrun) {
    if (overrun_ == TOverrun::None) overrun_ = overrun;
    return false;
  }
  std::size_t Left() const { return left_; }
  TAnswerClock::time_point Deadline() const { return deadline_; }
  TOverrun Overrun() const { return overrun_; }

 private:
  std::size_t left_;
  TAnswerClock::time_point deadline_;
  TOverrun overrun_ = TOverrun::None;
};

// The server has answered while the request still waits to be sent: a refusal, which a server that then
// reads no more would leave unseen until the deadline.
bool RefusedWhileSending(http_t* http) {
  pollfd entry{httpGetFd(http), POLLIN | POLLOUT, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) && !(entry.revents & POLLOUT);
}

// Whether libcups waits on: the write it gives up is followed by its read of the refusal.
int WaitWhileInTime(http_t* http, void* budget) {
  return !RefusedWhileSending(http) && static_cast<TAnswerBudget*>(budget)->InTime() ? 1 : 0;
}

// While it lives, libcups' waits on the connection end at the budget's deadline: a silent or trickling
// server is given up on however long each of its pauses is, and one that never pauses has its socket shut
// down then. Then the connection's own time-out is back.
class TDeadlineWaits {
 public:
  TDeadlineWaits(TCupsConnection& connection, TAnswerBudget& budget)
      : http_(connection.Http()), deadline_(budget.Deadline()), socket_(connection.Deadline()) {
    httpSetTimeout(http_, kWaitSlice, WaitWhileInTime, &budget);
    socket_.Arm(deadline_);
  }
  ~TDeadlineWaits() {
    // A socket ended just as the answer was done cannot serve the next request.
    if (socket_.Stop()) httpSetField(http_, HTTP_FIELD_CONNECTION, "close");
    TCupsConnection::SetIoTimeout(http_);
  }
  TDeadlineWaits(const TDeadlineWaits&) = delete;
  TDeadlineWaits& operator=(const TDeadlineWaits&) = delete;

  // Opens the connection again where libcups would, within the time left, so that the socket ended at the
  // deadline is the one the request goes on: false when it cannot be opened.
  bool Connect() {
    socket_.Watch(httpGetFd(http_));
    // What is left of the last answer on a socket already shut down; libcups would read it from the new one.
    if (httpGetState(http_) != HTTP_STATE_WAITING) httpFlush(http_);
    const char* connection = httpGetField(http_, HTTP_FIELD_CONNECTION);
    if (httpGetFd(http_) < 0 || (connection && strcasecmp(connection, "close") == 0)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - TAnswerClock::now());
      httpClearFields(http_);
      const auto limit = std::min(left, TCupsConnection::ConnectTimeout);
      if (limit.count() <= 0 || httpReconnect2(http_, static_cast<int>(limit.count()), nullptr) != 0) return false;
      socket_.Watch(httpGetFd(http_));
    }
    return true;
  }

 private:
  http_t* http_;
  const TAnswerClock::time_point deadline_;
  TSocketDeadline& socket_;
};

// The answer's body in large reads, handed to ippReadIO in the small pieces it asks for; every byte is
// paid for from the budget, and nothing is read past it.
class TAnswerReader {
 public:
  TAnswerReader(http_t* http, TAnswerBudget& budget)
      : http_(http), budget_(budget), buffer_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {}

  static ssize_t Read(void* self, ipp_uchar_t* to, std::size_t length) {
    return static_cast<TAnswerReader*>(self)->Fill(to, length);
  }
  // Reads to the end of the body without keeping it; false when it did not end within the budget.
  bool Skip() {
    while (Refill()) at_ = end_;
    return budget_.Overrun() == TOverrun::None;
  }

 private:
  // Short of `length` at the end of the body or past the budget, which ippReadIO takes as a broken answer.
  ssize_t Fill(ipp_uchar_t* to, std::size_t length) {
    std::size_t done = 0;
    while (done < length && (at_ < end_ || Refill())) {
      const std::size_t count = std::min(length - done, end_ - at_);
      std::memcpy(to + done, buffer_.get() + at_, count);
      at_ += count;
      done += count;
    }
    return static_cast<ssize_t>(done);
  }
  bool Refill() {
    if (!budget_.InTime()) return false;
    // One byte past what is left, so that an answer that does not end there is seen to go on.
    const std::size_t room = std::min(kReadChunk, budget_.Left() + 1);
    const ssize_t got = httpRead2(http_, buffer_.get(), room);
    if (got < 0) return budget_.Fail(budget_.InTime() ? TOverrun::Broken : TOverrun::Time);
    if (got == 0 || !budget_.Spend(static_cast<std::size_t>(got))) return false;
    at_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  http_t* http_;
  TAnswerBudget& budget_;
  std::unique_ptr<char[]> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// The IPP status libcups gives an HTTP refusal; any other is "service unavailable".
constexpr std::pair<http_status_t, ipp_status_t> kRefusals[] = {
    {HTTP_STATUS_NOT_FOUND, IPP_STATUS_ERROR_NOT_FOUND},
    {HTTP_STATUS_UNAUTHORIZED, IPP_STATUS_ERROR_NOT_AUTHENTICATED},
    {HTTP_STATUS_CUPS_AUTHORIZATION_CANCELED, IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED},
    {HTTP_STATUS_FORBIDDEN, IPP_STATUS_ERROR_FORBIDDEN},
    {HTTP_STATUS_BAD_REQUEST, IPP_STATUS_ERROR_BAD_REQUEST},
    {HTTP_STATUS_REQUEST_TOO_LARGE, IPP_STATUS_ERROR_REQUEST_VALUE},
    {HTTP_STATUS_NOT_IMPLEMENTED, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED},
    {HTTP_STATUS_NOT_SUPPORTED, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED},
    {HTTP_STATUS_UPGRADE_REQUIRED, IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED},
    {HTTP_STATUS_CUPS_PKI_ERROR, IPP_STATUS_ERROR_CUPS_PKI},
};

TIppAnswer Refusal(http_t* http, http_status_t status) {
  // A failure libcups gives no reason for is an answer it could not make sense of (a header line past its
  // buffer, say).
  if (status == HTTP_STATUS_ERROR)
    return {nullptr, IPP_STATUS_ERROR_INTERNAL, httpError(http) ? std::strerror(httpError(http)) : kErrAnswerUnreadable};
  ipp_status_t ipp = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  for (const auto& [from, to] : kRefusals)
    if (from == status) ipp = to;
  return {nullptr, ipp, httpStatus(status)};
}

// What is left of an answer cannot be told from the next one: the connection is shut, and marked as the
// server's "Connection: close" marks it, so that libcups opens a new one for the next request.
void DropConnection(http_t* http) {
  httpShutdown(http);
  httpSetField(http, HTTP_FIELD_CONNECTION, "close");
}

TIppAnswer DroppedRefusal(http_t* http, http_status_t status) {
  TIppAnswer refused = Refusal(http, status);
  DropConnection(http);
  return refused;
}

// An answer that failed within its bounds.
TIppAnswer Overrun(http_t* http, TOverrun overrun) {
  DropConnection(http);
  if (overrun == TOverrun::Size) return {nullptr, IPP_STATUS_ERROR_INTERNAL, kErrAnswerTooLarge};
  if (overrun == TOverrun::Time) return {nullptr, IPP_STATUS_ERROR_INTERNAL, kErrAnswerTooSlow};
  return {nullptr, IPP_STATUS_ERROR_INTERNAL, kErrAnswerUnreadable};
}

// The answer parsed as it comes, one value at a time, each paid for from the budget.
TIppAnswer ReadAnswer(http_t* http, TAnswerBudget& budget) {
  const char* coding = httpGetField(http, HTTP_FIELD_CONTENT_ENCODING);
  // Asked for none; a compressed answer's size would only be known once it is unpacked.
  if (coding && *coding && std::strcmp(coding, "identity") != 0) return Overrun(http, TOverrun::Broken);
  TAnswerReader reader(http, budget);
  IppPtr response(ippNew());
  for (ipp_state_t state; (state = ippReadIO(&reader, TAnswerReader::Read, 0, nullptr, response.get())) != IPP_STATE_DATA;)
    if (state == IPP_STATE_ERROR || !budget.Spend(kValueCost) || !budget.InTime()) return Overrun(http, budget.Why());
  // Whatever follows the message is read away, so that the connection serves the next request.
  if (!reader.Skip()) DropConnection(http);
  const ipp_status_t code = ippGetStatusCode(response.get());
  ipp_attribute_t* message = ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT);
  const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
  return {std::move(response), code, text ? text : ippErrorString(code)};
}

// The refusal's body is read away within the budget; past it, the connection is shut instead.
void SkipRefusal(http_t* http, TAnswerBudget& budget) {
  if (!TAnswerReader(http, budget).Skip()) DropConnection(http);
}

}  // namespace

TIppAnswer ExchangeIpp(TCupsConnection& connection, IppPtr request, const char* resource, const TAnswerBounds& bounds) {
  http_t* http = connection.Http();
  TAnswerBudget budget(bounds);
  TDeadlineWaits waits(connection, budget);
  httpSetDefaultField(http, HTTP_FIELD_ACCEPT_ENCODING, "identity");
  for (int attempt = 1;; ++attempt) {
    if (!waits.Connect())
      return budget.InTime() ? Refusal(http, HTTP_STATUS_SERVICE_UNAVAILABLE) : Overrun(http, TOverrun::Time);
    http_status_t status = cupsSendRequest(http, request.get(), resource, ippLength(request.get()));
    if (status != HTTP_STATUS_CONTINUE && status != HTTP_STATUS_OK) {
      if (!budget.InTime()) return Overrun(http, TOverrun::Time);
      // Refused before the request was all sent: what is left of it cannot be told from the next one.
      return DroppedRefusal(http, status);
    }
    // Every "100 Continue" is an answer of its own; a server may send them without end.
    do status = httpUpdate(http);
    while (status == HTTP_STATUS_CONTINUE && budget.InTime());
    if (!budget.InTime()) return Overrun(http, TOverrun::Time);
    if (status == HTTP_STATUS_OK) return ReadAnswer(http, budget);
    if (status == HTTP_STATUS_ERROR) return DroppedRefusal(http, status);
    SkipRefusal(http, budget);
    if (budget.Overrun() == TOverrun::Time) return Overrun(http, TOverrun::Time);
    // The spooler did not act on the request: authenticate or encrypt as libcups would, and ask again.
    const bool again =
        attempt < kMaxAttempts &&
        ((status == HTTP_STATUS_UNAUTHORIZED && cupsDoAuthentication(http, "POST", resource) == 0) ||
         (status == HTTP_STATUS_UPGRADE_REQUIRED && httpEncryption(http, HTTP_ENCRYPTION_REQUIRED) == 0));
    if (!again) return Refusal(http, status);
  }
}

IppPtr DoRequest(TCupsConnection& connection, IppPtr request, const std::string& action) {
  TIppAnswer answer = ExchangeIpp(connection, std::move(request));
  if (!answer.Ok()) RaiseSpoolerError(action, answer.Status, answer.Message);
  return std::move(answer.Response);
}

std::string IppText(ipp_t* message, const char* name, ipp_tag_t tag) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, tag);
  const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
  return text ? text : "";
}

int IppInt(ipp_t* message, const char* name, int fallback) {
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  if (!attribute) return fallback;
  const ipp_tag_t tag = ippGetValueTag(attribute);
  if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) return ippGetInteger(attribute, 0);
  if (tag == IPP_TAG_BOOLEAN) return ippGetBoolean(attribute, 0);
  return fallback;
}

std::vector<std::string> IppTexts(ipp_t* message, const char* name) {
  std::vector<std::string> texts;
  ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
  for (int i = 0, n = attribute ? ippGetCount(attribute) : 0; i < n; ++i) {
    const char* text = ippGetString(attribute, i, nullptr);
    if (text) texts.emplace_back(text);
  }
  return texts;
}

}  // namespace kestrane
