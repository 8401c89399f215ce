#pragma once
// One dispatcher per accepted connection: reads every message the page sends, answers malformed ones,
// turns a new request into a handler of its type, hands follow-ups to the live handler of their id and
// writes every reply back. Replies may come from any thread; they are composed and sent one at a time.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/EventLog.h"
#include "core/Exceptions.h"
#include "core/Json.h"
#include "core/Mutex.h"
#include "core/Stream.h"
#include "server/certificates/Certificate.h"
#include "server/connection/ServerConnection.h"
#include "server/dispatcher/BesideWorker.h"
#include "server/dispatcher/DispatcherOwner.h"
#include "server/dispatcher/HandlerTable.h"
#include "server/dispatcher/MessageType.h"
#include "server/dispatcher/RequestId.h"

namespace kestrane {

class TSubscriber;
class TPrintJobsWatcher;
class TPrintersWatcher;
class TScannersWatcher;

// A message the protocol cannot take at all; it ends the connection.
class EMalformedMessage : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kNoId = "NO_ID";
inline constexpr const char* kErrIdNotFound = "Error: Malformed message. ID not found";
inline constexpr const char* kErrNotSupported = "Error: Malformed message. Operation not supported or invalid message";

// What reading a text message found, before anything of the dispatcher is looked at.
struct TReadMessage {
  std::exception_ptr failure;  // the message ends the connection; thrown where it is handled
  const char* error = nullptr;  // the message is answered with this error only
  TRequestIdPtr id;
  TMessageType type = TMessageType::none;
  Json data;  // the request's "data", parsed
};

class TSubscriberManager : public std::enable_shared_from_this<TSubscriberManager> {
 public:
  // Makes the dispatcher of `connection` and hooks its events; the connection's OnDestroy owns it.
  // The returned handle is for setting the watchers and must not outlive the connection's need of it.
  static std::shared_ptr<TSubscriberManager> Create(IDispatcherOwner* owner, TEventLog& eventLog,
                                                    IServerConnection& connection, TCertificateStorage* caStorage,
                                                    std::shared_ptr<const THandlerFactories> factories);
  ~TSubscriberManager();
  TSubscriberManager(const TSubscriberManager&) = delete;
  TSubscriberManager& operator=(const TSubscriberManager&) = delete;

  // Any thread: all that needs the text itself, so that a large message costs its connection's thread,
  // not the GUI thread. Never throws.
  static TReadMessage ReadTextMessage(const std::string& text);
  // GUI thread. Failures that the protocol does not answer are logged and thrown on.
  void ProcessTextMessage(const std::string& text);
  void ProcessReadMessage(TReadMessage message);
  void ProcessBinaryMessage(std::shared_ptr<TStream> message);

  static TMessageType GetMessageType(const Json& message);
  static TMessageType GetBinaryMessageType(TStream& message);

  // Replies; any thread. A reply on behalf of a handler that has finished is dropped.
  void SendMessage(const std::string& id, const Json* value, const TSubscriber* from = nullptr) EXCLUDES(lock_);
  void SendBinary(const std::string& id, std::span<const std::uint8_t> payload, const TSubscriber* from = nullptr) EXCLUDES(lock_);
  // The same for a payload that is handed over: it goes out as it is, never copied.
  void SendBinary(const std::string& id, std::vector<std::uint8_t>&& payload, const TSubscriber* from = nullptr) EXCLUDES(lock_);
  void SendError(const std::string& id, const std::string& text, const TSubscriber* from = nullptr,
                 TEventType logAs = TEventType::Error) EXCLUDES(lock_);
  // The last reply; then the handler under id is removed (only `from`, when given) and released outside
  // the lock. A handler's second last reply is dropped.
  void SendLastMessage(const std::string& id, TSubscriber* from = nullptr) EXCLUDES(lock_);

  std::string DecryptEnvelopedData(const std::string& base64);
  IDispatcherOwner* GetOwner() const { return owner_; }
  TCertificateStorage* CAStorage() const { return caStorage_; }
  TEventLog& EventLog() const { return eventLog_; }

  // Detaches from the connection and destroys every live handler (connection thread).
  void Destroy() EXCLUDES(lock_);

  // Work that would hold the GUI thread runs beside it from now on; GUI thread, before the first message.
  // Without a bridge it runs where it is handed over.
  void SetGuiBridge(IGuiBridge* gui);
  // Runs work beside the GUI thread, keeping `from` alive until it has returned, then outcome on the GUI
  // thread while `from` lives and has not finished. Without a bridge both run here and now; a handler
  // that is not live gets neither.
  void RunBeside(const TSubscriber& from, TBesideWork work, TBesideOutcome outcome) EXCLUDES(lock_);
  // Runs fn on the GUI thread and waits for it, from any thread; from beside it, the wait ends with
  // EBesideStopped when the dispatcher goes. Without a bridge fn runs here.
  void WaitOnGui(const std::function<void()>& fn);

  std::size_t LiveHandlerCount() EXCLUDES(lock_);
  // The id a handler being made for `id` keeps: while its factory runs, the one its message was read
  // with (the factory hands on that id's own text); for any other, a new one.
  TRequestIdPtr HandlerId(const std::string& id) EXCLUDES(lock_);
  // The page's origin; "" once the connection has gone.
  std::string Origin() EXCLUDES(lock_);

  std::shared_ptr<TPrintersWatcher> PrintersWatcher;
  std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher;
  std::shared_ptr<TScannersWatcher> ScannersWatcher;
  std::unique_ptr<TCertificate> SessionCertificate;

 private:
  TSubscriberManager(IDispatcherOwner* owner, TEventLog& eventLog, IServerConnection& connection,
                     TCertificateStorage* caStorage, std::shared_ptr<const THandlerFactories> factories);

  void DispatchText(TReadMessage message);
  // The id every reply from `from` writes: its request's, made when it was read. One of another sender
  // is made here.
  TRequestIdPtr ReplyId(const std::string& id, const TSubscriber* from) REQUIRES(lock_);
  void SendErrorFor(const TRequestIdPtr& id, const std::string& text);
  void DispatchBinary(const std::shared_ptr<TStream>& message);
  std::shared_ptr<TSubscriber> Find(const std::string& id) EXCLUDES(lock_);
  // Makes the handler of `id` with its factory, which hands the id on to it.
  std::shared_ptr<TSubscriber> MakeHandler(const TRequestIdPtr& id,
                                           const std::function<std::shared_ptr<TSubscriber>()>& factory) EXCLUDES(lock_);
  // Registers the handler under its id and runs it.
  void Start(std::shared_ptr<TSubscriber> handler) EXCLUDES(lock_);
  template <class Dispatch>
  void LoggingEscapes(Dispatch&& dispatch);
  // False when the reply must be dropped.
  bool MaySend(const TSubscriber* from) const REQUIRES(lock_);
  void LogEscapedFailure(const std::exception* error);
  // A failure escaped an outcome of work done beside the GUI thread: logged, and the connection ends.
  void EndOnEscape(const std::exception* error) EXCLUDES(lock_);

  IDispatcherOwner* owner_;
  TEventLog& eventLog_;
  // Plain, not re-entrant: nothing done under it calls back into the dispatcher (a send only queues on
  // the connection) and handlers are released outside it.
  TMutex lock_;
  IServerConnection* connection_ GUARDED_BY(lock_);  // null once detached
  TCertificateStorage* caStorage_;
  std::shared_ptr<const THandlerFactories> factories_;
  std::unique_ptr<TBesideWorker> beside_;  // set before the first message, stopped by Destroy
  struct THandlerEntry {
    TRequestIdPtr id;
    std::shared_ptr<TSubscriber> handler;
  };
  std::vector<THandlerEntry> handlers_ GUARDED_BY(lock_);  // insertion order
  TRequestIdPtr making_ GUARDED_BY(lock_);  // the id of the handler a factory is making
};

}  // namespace kestrane
