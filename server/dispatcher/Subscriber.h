#pragma once
// The base of every request handler. A handler serves one request id: it replies through the
// dispatcher, takes follow-ups with the same id, and ends its request with Finish. Handlers are held by
// shared ownership, so a thread inside a handler keeps it alive; once finished, it sends nothing more.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/EventLog.h"
#include "core/Json.h"
#include "core/Stream.h"
#include "server/dispatcher/BesideWorker.h"
#include "server/dispatcher/DispatcherOwner.h"
#include "server/dispatcher/MessageType.h"
#include "server/dispatcher/RequestId.h"

namespace kestrane {

class TSubscriberManager;
class TPrintJobsWatcher;
class TPrintersWatcher;
class TScannersWatcher;

// Kind 1 is used by the printer-information and one-shot handlers, kind 2 by all others.
enum class TErrorKind { Query = 1, Request = 2 };

// A follow-up message: the parsed "data" of a text message, or the body window of a binary one
// (valid only during the call).
using TFollowUp = std::variant<Json, TStream*>;
using TMessageEvent = std::function<void(TFollowUp& data, bool isJson)>;

class TSubscriber {
 public:
  virtual ~TSubscriber();
  TSubscriber(const TSubscriber&) = delete;
  TSubscriber& operator=(const TSubscriber&) = delete;

  // The request's work; called once on the GUI thread right after registration.
  virtual void Run() = 0;
  // A follow-up with the same id; GUI thread. Handed to OnMessage when set, else dropped.
  virtual void DoMessage(TFollowUp data, bool isJson);

  // Replies stamped with this request's id; any thread. With last = true the request ends after the reply.
  void SendMessage(const Json& value, bool last);
  void SendBinary(std::span<const std::uint8_t> bytes, bool last);
  // The same for bytes handed over, which are sent without a copy (a scanned page can be 100 MB).
  void SendOwnedBinary(std::vector<std::uint8_t> bytes, bool last);
  // `logAs`: how the event store keeps it; an end the user asked for (a cancel) is no error there.
  void SendError(const std::string& text, TErrorKind kind, bool last, TEventType logAs = TEventType::Error);
  // Sends the last reply and removes this handler from its dispatcher; later replies are dropped.
  void Finish();

  // Shown on the GUI thread, also when asked from beside it.
  TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
  // The secret decrypted with the session certificate, or "" after a failure (which the dispatcher
  // reports to the page). The certificate is read on the GUI thread, also when asked from beside it.
  std::string DecryptSecret(const std::string& encrypted);
  IDispatcherOwner* GetOwner() const;

  const std::string& Id() const { return id_->text; }
  // The id shared with the dispatcher's entry and every reply: the one its message was read with.
  const TRequestIdPtr& RequestId() const { return id_; }
  TMessageType MessageType() const { return MessageType_; }
  bool Finished() const { return finished_.load(); }

 protected:
  // `id` is the one the handler's factory was given: the handler then shares the id its message was
  // read with (an id can be as large as a message, and is never copied on the GUI thread).
  // For text requests: all three watchers of the dispatcher.
  TSubscriber(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data);
  // For binary requests: only the print-jobs watcher; the body window is owned by the handler.
  TSubscriber(TSubscriberManager& manager, TMessageType type, const std::string& id, std::unique_ptr<TStream> stream);

  // Work that would hold the GUI thread: it runs beside it while this handler is kept alive, then
  // outcome(its failure or null) runs on the GUI thread unless the request has ended meanwhile.
  void RunBeside(TBesideWork work, TBesideOutcome outcome);

  std::shared_ptr<TScannersWatcher> ScannersWatcher;
  std::shared_ptr<TPrintersWatcher> PrintersWatcher;
  std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher;
  std::weak_ptr<TSubscriberManager> Manager;
  std::unique_ptr<TStream> Stream;
  Json Data;
  TMessageType MessageType_;
  TMessageEvent OnMessage;

 private:
  friend class TSubscriberManager;
  TRequestIdPtr id_;
  std::atomic<bool> finished_{false};  // changed only under the dispatcher's lock
};

}  // namespace kestrane
