/*
 * Runs one connection's requests: it reads each text or binary message, hands it to the live
 * handler with the same id or builds a new handler from the factory table, and writes replies as
 * one-line JSON or binary frames carrying the id. Handlers sit in an ordered list keyed by their
 * shared id, guarded by one lock together with the connection pointer. Destroy clears that
 * pointer, after which nothing is sent. Each handler reply is checked against its finished flag
 * under the lock, and SendLastMessage is the only place here that sets it. Failures escaping a
 * dispatch are logged and rethrown to the caller.
 */
#include "server/dispatcher/SubscriberManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/Utf8.h"
#include "core/VexFileStream.h"
#include "server/certificates/EnvelopedData.h"
#include "server/dispatcher/Subscriber.h"

namespace kestrane {

namespace {

// The smallest binary message accepted: header plus the 10-byte trailer. A 15-byte group message
// thus has an empty body, from 5 to 5.
constexpr std::int64_t kMinBinarySize = 15;
constexpr std::int64_t kTrailerSize = 10;  // 2 reserved bytes + 8-byte id
// Bodies larger than the largest signed 32-bit value are refused as unsupported.
constexpr std::int64_t kMaxBodySize = (std::int64_t{1} << 31) - 1;
// Compared against the first bytes of a binary message; the job header is 4 bytes and the group
// header 5, which sets where each body starts.
constexpr std::array<std::uint8_t, 4> kJobHeader = {0x63, 0x70, 0x6A, 0x02};
constexpr std::array<std::uint8_t, 5> kGroupHeader = {0x63, 0x70, 0x6A, 0x67, 0x02};

// The one-line form of { "id", "type", "data", "last" } is this head, the id's JSON text and the tail.
// The tail is written straight out: building it as a document first would copy the data, however large,
// only to write it once; and the id, which can be as large as a message, is written by the connection
// as it is.
constexpr const char* kReplyHead = "{ \"id\" : ";

// Writes everything after the id: the type, the data on one line if given, and the last flag. Type
// "message" with no data and last gives `, "type" : "message", "last" : true }`.
std::string ReplyTail(const char* type, const Json* data, bool last) {
  std::string reply = ", \"type\" : \"";
  reply += type;
  reply += '"';
  if (data != nullptr) {
    reply += ", \"data\" : ";
    reply += WriteJsonLine(*data);
  }
  if (last) reply += ", \"last\" : true";
  reply += " }";
  return reply;
}

}  // namespace

// The message callbacks capture only a weak pointer, so they do not keep the dispatcher alive.
// OnDestroy holds the one strong reference given to the connection.
std::shared_ptr<TSubscriberManager> TSubscriberManager::Create(IDispatcherOwner* owner, TEventLog& eventLog,
                                                               IServerConnection& connection,
                                                               TCertificateStorage* caStorage,
                                                               std::shared_ptr<const THandlerFactories> factories) {
  std::shared_ptr<TSubscriberManager> manager(
      new TSubscriberManager(owner, eventLog, connection, caStorage, std::move(factories)));
  std::weak_ptr<TSubscriberManager> weak = manager;
  connection.OnTextMessage = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->ProcessTextMessage(text);
  };
  // Parses when called and returns the dispatch as work to run later. The parse result is held by
  // a shared pointer, so the returned function stays copyable, and it is moved into dispatch when
  // that work runs.
  connection.OnTextRead = [weak](std::string text) -> std::function<void()> {
    auto read = std::make_shared<TReadMessage>(ReadTextMessage(text));
    // Swapping with an empty string releases the buffer itself, not just its contents.
    std::string().swap(text);  // freed on this thread too
    return [weak, read] {
      if (auto self = weak.lock()) self->ProcessReadMessage(std::move(*read));
    };
  };
  connection.OnBinaryMessage = [weak](std::shared_ptr<TStream> message) {
    if (auto self = weak.lock()) self->ProcessBinaryMessage(std::move(message));
  };
  // Destroy runs here, then the reset lets the dispatcher go once no other owner holds it.
  connection.OnDestroy = [owned = manager]() mutable {
    if (owned) owned->Destroy();
    owned.reset();
  };
  return manager;
}

TSubscriberManager::TSubscriberManager(IDispatcherOwner* owner, TEventLog& eventLog, IServerConnection& connection,
                                       TCertificateStorage* caStorage,
                                       std::shared_ptr<const THandlerFactories> factories)
    : owner_(owner),
      eventLog_(eventLog),
      connection_(&connection),
      caStorage_(caStorage),
      factories_(factories ? std::move(factories) : std::make_shared<const THandlerFactories>()) {}

// Destroy may already have run from OnDestroy; a second run finds no connection and an empty list.
TSubscriberManager::~TSubscriberManager() { Destroy(); }

void TSubscriberManager::Destroy() {
  {
    TMutexLock guard(lock_);
    // Cleared first, under the lock, so MaySend drops every reply from here on.
    connection_ = nullptr;
  }
  // The work beside the GUI thread ends first: it may hold handlers, which go here, on this thread.
  if (beside_) beside_->Stop();
  // The lock is taken anew for each handler, so the list stays consistent if it changes while a
  // handler is being released.
  for (;;) {
    std::shared_ptr<TSubscriber> handler;
    {
      TMutexLock guard(lock_);
      if (handlers_.empty()) break;
      handler = std::move(handlers_.front().handler);
      handlers_.erase(handlers_.begin());
    }
    handler.reset();  // outside the lock: a handler's destructor unsubscribes from the watchers
  }
}

void TSubscriberManager::SetGuiBridge(IGuiBridge* gui) {
  // Replacing the worker destroys any previous one; with no bridge, RunBeside runs the work
  // inline.
  beside_ = gui != nullptr ? std::make_unique<TBesideWorker>(*gui) : nullptr;
}

// Finds the handler by address to take a strong reference; a handler that is no longer listed, or
// is finished, gets nothing run.
void TSubscriberManager::RunBeside(const TSubscriber& from, TBesideWork work, TBesideOutcome outcome) {
  std::shared_ptr<TSubscriber> handler;
  {
    TMutexLock guard(lock_);
    const auto it = std::find_if(handlers_.begin(), handlers_.end(),
                                 [&](const auto& entry) { return entry.handler.get() == &from; });
    if (it != handlers_.end()) handler = it->handler;
  }
  if (!handler || handler->Finished()) return;
  // Without a worker, the work runs right here with a default stop token, which has no stop state,
  // and the outcome follows at once.
  if (!beside_) {
    std::exception_ptr failure;
    try {
      work(std::stop_token());
    } catch (...) {
      failure = std::current_exception();
    }
    if (!handler->Finished()) outcome(failure);
    return;
  }
  std::weak_ptr<TSubscriber> weak = handler;
  // The work holds the handler strongly, so it lives as long as the work does. The outcome holds
  // it only weakly and is skipped if the request ended meanwhile.
  beside_->Run([handler = std::move(handler), work = std::move(work)](std::stop_token stop) { work(stop); },
               [weak = std::move(weak), self = weak_from_this(), outcome = std::move(outcome)](std::exception_ptr failure) {
                 const auto handler = weak.lock();
                 if (!handler || handler->Finished()) return;
                 // What escapes an outcome is what would have escaped Run: it ends the connection.
                 try {
                   outcome(failure);
                 } catch (const std::exception& error) {
                   if (auto manager = self.lock()) manager->EndOnEscape(&error);
                 } catch (...) {
                   if (auto manager = self.lock()) manager->EndOnEscape(nullptr);
                 }
               });
}

// Logs first, then asks the connection to end under the lock; once Destroy has run, it only logs.
void TSubscriberManager::EndOnEscape(const std::exception* error) {
  LogEscapedFailure(error);
  TMutexLock guard(lock_);
  if (connection_ != nullptr) connection_->EndOnFailure();
}

// Without a worker, the function runs on the calling thread.
void TSubscriberManager::WaitOnGui(const std::function<void()>& fn) {
  if (beside_)
    beside_->WaitOnGui(fn);
  else
    fn();
}

std::string TSubscriberManager::Origin() {
  TMutexLock guard(lock_);
  return connection_ != nullptr ? connection_->Origin() : std::string();
}

std::size_t TSubscriberManager::LiveHandlerCount() {
  TMutexLock guard(lock_);
  return handlers_.size();
}

// An unknown failure is logged as "unknown failure"; otherwise ClassName's text, ": " and what()
// follow "Additional info: ".
void TSubscriberManager::LogEscapedFailure(const std::exception* error) {
  eventLog_.Error(fmt::format("Request failed and the connection is closed.\r\nAdditional info: {}{}",
                              error != nullptr ? ClassName(*error) + ": " : std::string{},
                              error != nullptr ? error->what() : "unknown failure"));
}

// Logs whatever leaves a dispatch and rethrows it unchanged, so the caller still sees the failure.
template <class Dispatch>
void TSubscriberManager::LoggingEscapes(Dispatch&& dispatch) {
  try {
    dispatch();
  } catch (const std::exception& error) {
    LogEscapedFailure(&error);
    throw;
  } catch (...) {
    LogEscapedFailure(nullptr);
    throw;
  }
}

// Parses and dispatches in one call, unlike OnTextRead, which splits the two.
void TSubscriberManager::ProcessTextMessage(const std::string& text) { ProcessReadMessage(ReadTextMessage(text)); }

void TSubscriberManager::ProcessReadMessage(TReadMessage message) {
  LoggingEscapes([&] { DispatchText(std::move(message)); });
}

void TSubscriberManager::ProcessBinaryMessage(std::shared_ptr<TStream> message) {
  LoggingEscapes([&] { DispatchBinary(message); });
}

// A missing, non-string or unknown "type" gives none, which the caller answers as unsupported.
TMessageType TSubscriberManager::GetMessageType(const Json& message) {
  if (!message.is_object()) return TMessageType::none;
  const auto it = message.find("type");
  if (it == message.end() || !it->is_string()) return TMessageType::none;
  return TextMessageTypeFromName(it->get<std::string>());
}

// Reads the first five bytes; a message that is too short, or a failed read, gives none. The
// 4-byte job header is tried first, against the first four of those bytes.
TMessageType TSubscriberManager::GetBinaryMessageType(TStream& message) {
  try {
    if (message.Size() < kMinBinarySize) return TMessageType::none;
    std::array<std::uint8_t, 5> header{};
    // Rewound because the caller has just read the trailer.
    message.SetPosition(0);
    message.ReadExact(header.data(), header.size());
    if (std::equal(kJobHeader.begin(), kJobHeader.end(), header.begin())) return TMessageType::ClientPrintJob;
    if (std::equal(kGroupHeader.begin(), kGroupHeader.end(), header.begin())) return TMessageType::ClientPrintJobGroup;
  } catch (const EStreamError&) {
  }
  return TMessageType::none;
}

// Gives one of three results: an error text with an id (no id found, or an unknown type), a caught
// failure kept to be rethrown at dispatch, or id, type and data ready for dispatch. Invalid JSON
// or an id that is an object or array ends up as the failure.
TReadMessage TSubscriberManager::ReadTextMessage(const std::string& text) {
  TReadMessage read;
  try {
    Json message = ParseJson(text);  // invalid JSON ends the connection
    if (!message.is_object() || !message.contains("id")) {
      read.error = kErrIdNotFound;
      // The error reply carries kNoId as its id.
      read.id = MakeRequestId(kNoId);
      return read;
    }
    // RequestIdText moves a string id out of the message, which does not read the id again.
    read.id = MakeRequestId(RequestIdText(message["id"]));
    read.type = GetMessageType(message);
    if (read.type == TMessageType::none) {
      read.error = kErrNotSupported;
      return read;
    }
    const auto dataIt = message.find("data");
    // The data field is itself JSON text inside a string and is parsed a second time: "{\"a\":1}"
    // gives {"a":1}. Data that is missing or not a string gives an empty object, and unparsable
    // text throws into failure.
    read.data = dataIt != message.end() && dataIt->is_string() ? ParseJson(dataIt->get_ref<const std::string&>())
                                                               : Json::object();
  } catch (...) {
    read.failure = std::current_exception();
  }
  return read;
}

void TSubscriberManager::DispatchText(TReadMessage message) {
  // Rethrown here so that LoggingEscapes logs it and the caller sees it.
  if (message.failure) std::rethrow_exception(message.failure);
  if (message.error != nullptr) return SendErrorFor(message.id, message.error);
  // The live handler with this id takes the message as a follow-up; an id with no unfinished
  // handler starts a new request.
  if (auto handler = Find(message.id->text); handler && !handler->Finished()) {
    handler->DoMessage(std::move(message.data), true);
    return;
  }
  const TRequestFactory* factory = factories_->Request(message.type);
  if (factory == nullptr) return SendErrorFor(message.id, kErrNotSupported);
  // MakeHandler publishes this id while the factory runs, so the handler's constructor shares it
  // instead of copying the text.
  Start(MakeHandler(message.id, [&] { return (*factory)(*this, message.type, message.id->text, std::move(message.data)); }));
}

void TSubscriberManager::DispatchBinary(const std::shared_ptr<TStream>& message) {
  const std::int64_t size = message->Size();
  // Too short to hold the trailer: there is no id to answer with, so the reply carries kNoId.
  if (size < kMinBinarySize) {
    SendError(kNoId, kErrIdNotFound);
    return;
  }
  // The id is the last 8 bytes, read raw and passed through RepairUtf8 before it is used in
  // replies.
  std::string rawId(8, '\0');
  message->SetPosition(size - 8);
  message->ReadExact(rawId.data(), rawId.size());
  const std::string id = RepairUtf8(rawId);

  const TMessageType type = GetBinaryMessageType(*message);
  // The body starts after the header, at 4 for a job and 5 for a group; for none the value is not
  // used.
  const std::int64_t start = type == TMessageType::ClientPrintJob ? 4 : 5;
  // A 1000-byte job has a body from 4 to 990, which is 986 bytes and well under the limit.
  if (type == TMessageType::none || size - kTrailerSize - start > kMaxBodySize) {
    SendError(id, kErrNotSupported);
    return;
  }
  // A window over the shared message from the body's start to the trailer; its position 0 is the
  // body's first byte.
  auto body = std::make_unique<TVexFileStream>(message, start, size - kTrailerSize);
  body->SetPosition(0);

  if (auto handler = Find(id); handler && !handler->Finished()) {
    TStream* window = body.get();
    // The follow-up gets a raw pointer to the window, which is destroyed when this function
    // returns.
    handler->DoMessage(window, false);
    return;
  }
  const TStreamFactory* factory = factories_->Stream(type);
  if (factory == nullptr) {
    SendError(id, kErrNotSupported);
    return;
  }
  // The shared id is made only after the factory lookup succeeds.
  const TRequestIdPtr requestId = MakeRequestId(id);
  Start(MakeHandler(requestId, [&] { return (*factory)(*this, type, requestId->text, std::move(body)); }));
}

// A linear scan comparing the full id texts; the first match wins.
std::shared_ptr<TSubscriber> TSubscriberManager::Find(const std::string& id) {
  TMutexLock guard(lock_);
  const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& entry) { return entry.id->text == id; });
  return it == handlers_.end() ? nullptr : it->handler;
}

// Matches by identity, not by equality: the shared id is reused only when id is the very string
// inside making_, which is the case when the factory passed making_->text on. Any other string
// gets a new id with the same text.
TRequestIdPtr TSubscriberManager::HandlerId(const std::string& id) {
  {
    TMutexLock guard(lock_);
    if (making_ && &making_->text == &id) return making_;
  }
  return MakeRequestId(id);
}

// making_ is set while the factory runs and cleared both on return and on throw, so a later
// construction does not pick up an old id.
std::shared_ptr<TSubscriber> TSubscriberManager::MakeHandler(
    const TRequestIdPtr& id, const std::function<std::shared_ptr<TSubscriber>()>& factory) {
  const auto making = [&](TRequestIdPtr value) {
    TMutexLock guard(lock_);
    making_ = std::move(value);
  };
  making(id);
  std::shared_ptr<TSubscriber> handler;
  try {
    handler = factory();
  } catch (...) {
    making(nullptr);
    throw;
  }
  making(nullptr);
  return handler;
}

void TSubscriberManager::Start(std::shared_ptr<TSubscriber> handler) {
  {
    TMutexLock guard(lock_);
    // Listed before Run, so replies and Finish called during Run find the entry; the entry shares
    // the handler's id.
    handlers_.push_back({handler->RequestId(), handler});
  }
  handler->Run();  // our reference keeps the handler alive even if Run ends its request
}

// Called with lock_ held, the same lock SendLastMessage sets the finished flag under.
bool TSubscriberManager::MaySend(const TSubscriber* from) const {
  return connection_ != nullptr && (from == nullptr || !from->finished_.load());
}

// A handler's replies reuse its shared id; a new id is built only for replies that come from no
// handler.
TRequestIdPtr TSubscriberManager::ReplyId(const std::string& id, const TSubscriber* from) {
  return from != nullptr ? from->id_ : MakeRequestId(id);
}

void TSubscriberManager::SendMessage(const std::string& id, const Json* value, const TSubscriber* from) {
  if (value == nullptr) return;
  std::string tail = ReplyTail("message", value, false);  // outside the lock: the data may be large
  TMutexLock guard(lock_);
  if (!MaySend(from)) return;
  const TRequestIdPtr replyId = ReplyId(id, from);
  // The id goes by shared pointer together with its JSON text, so the connection writes it without
  // a copy.
  connection_->SendTextParts(kReplyHead, {replyId, &replyId->json}, std::move(tail));
}

void TSubscriberManager::SendBinary(const std::string& id, std::span<const std::uint8_t> payload,
                                    const TSubscriber* from) {
  if (payload.empty()) return;
  // The span is copied once here, then sent like owned bytes.
  SendBinary(id, std::vector<std::uint8_t>(payload.begin(), payload.end()), from);
}

void TSubscriberManager::SendBinary(const std::string& id, std::vector<std::uint8_t>&& payload,
                                    const TSubscriber* from) {
  if (payload.empty()) return;
  TMutexLock guard(lock_);
  if (!MaySend(from)) return;
  const TRequestIdPtr replyId = ReplyId(id, from);
  // Binary replies carry the plain id text, not its JSON form.
  connection_->SendBinaryParts(std::move(payload), {replyId, &replyId->text});
}

void TSubscriberManager::SendError(const std::string& id, const std::string& text, const TSubscriber* from,
                                   TEventType logAs) {
  // Checked before logging, so a finished handler's late error leaves no log entry; MaySend checks
  // again under the lock.
  if (from != nullptr && from->Finished()) return;
  eventLog_.Write(logAs, fmt::format("Job ID {}\r\nAdditional info: {}", LoggedId(id), text));
  const Json data = text;
  std::string tail = ReplyTail("error", &data, false);
  TMutexLock guard(lock_);
  if (!MaySend(from)) return;
  const TRequestIdPtr replyId = ReplyId(id, from);
  connection_->SendTextParts(kReplyHead, {replyId, &replyId->json}, std::move(tail));
}

// For messages that got no handler: the id is already shared, and there is no finished flag to
// check.
void TSubscriberManager::SendErrorFor(const TRequestIdPtr& id, const std::string& text) {
  eventLog_.Write(TEventType::Error, fmt::format("Job ID {}\r\nAdditional info: {}", LoggedId(id->text), text));
  const Json data = text;
  std::string tail = ReplyTail("error", &data, false);
  TMutexLock guard(lock_);
  if (connection_ != nullptr) connection_->SendTextParts(kReplyHead, {id, &id->json}, std::move(tail));
}

// Marks the handler finished and sends the last reply in one locked step, so no reply can slip in
// between. A second call for the same handler returns at once, with no second last reply.
void TSubscriberManager::SendLastMessage(const std::string& id, TSubscriber* from) {
  std::shared_ptr<TSubscriber> removed;
  {
    TMutexLock guard(lock_);
    if (from != nullptr) {
      if (from->finished_.load()) return;
      from->finished_.store(true);
    }
    // A handler is registered under its own id, so it is found by itself: an id can be as long as a
    // message, and is not compared again.
    const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& entry) {
      // Without a handler, the entry is found by its id text.
      return from != nullptr ? entry.handler.get() == from : entry.id->text == id;
    });
    if (connection_ != nullptr) {
      // Picks the id to write: the handler's own, else the listed entry's, else a new one built
      // from the text.
      const TRequestIdPtr replyId = from != nullptr ? from->id_ : it != handlers_.end() ? it->id : MakeRequestId(id);
      connection_->SendTextParts(kReplyHead, {replyId, &replyId->json}, ReplyTail("message", nullptr, true));
    }
    if (it != handlers_.end()) {
      removed = std::move(it->handler);
      handlers_.erase(it);
    }
  }
  removed.reset();  // the handler goes when its last user lets go, never under the lock
}

// Any failure, including a missing certificate, is logged, reported to the page under kNoId, and
// turned into an empty result.
std::string TSubscriberManager::DecryptEnvelopedData(const std::string& base64) {
  try {
    if (!SessionCertificate) throw EDecryptError("There is no session certificate for this connection");
    return DecryptEnvelopedBase64(*SessionCertificate, base64);
  } catch (const std::exception& error) {
    SendError(kNoId, fmt::format("Decrypting File Password: Could not decrypt the message. \r\n{}: {}",
                                 ClassName(error), error.what()));
    return {};
  }
}

}  // namespace kestrane
