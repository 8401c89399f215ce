/*
 * Runs one accepted connection on its own thread around its own io_context. An engine, built for
 * plain TCP or for TLS, reads the HTTP request and then does one of three things: answers a
 * registration, refuses it, or upgrades it to a WebSocket. After the upgrade it asks the GUI
 * thread whether to accept the origin, then reads messages and hands each to a GUI handler.
 * Replies can be queued from any thread through Enqueue under sendLock_, and a posted Flush writes
 * them on the io thread. End stops the io_context, and Execute then closes the queue, cancels GUI
 * calls, runs OnDestroy, drops the engine and tells the listener.
 */
#include "server/ConnectionThread.h"

#include "core/TextUtils.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/InstanceRegistry.h"
#include "server/MessageFile.h"
#include "server/ListeningThread.h"
#include "server/TlsContext.h"

namespace kestrane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Lets the connection hold either engine type behind one pointer; Execute calls Start on the io
// thread just before io_.run().
class IConnectionEngine {
 public:
  virtual ~IConnectionEngine() = default;
  virtual void Start() = 0;
  // Writes what is queued; io thread.
  virtual void Flush() = 0;
};

namespace {

// Size of each async_read_some buffer, so a larger binary message arrives over several reads and
// is appended chunk by chunk.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;


}  // namespace

// Stream is beast::tcp_stream or an ssl_stream over it; all handlers run on the one thread in
// Execute that runs io_, so the flags below need no lock.
template <class Stream>
class TConnectionEngine final : public IConnectionEngine {
 public:
  template <class... Args>
  TConnectionEngine(THTTPSServerThread& connection, Args&&... args)
      : c_(connection), ws_(std::forward<Args>(args)...), work_(asio::make_work_guard(connection.io_)) {
    chunk_.resize(kReadChunk);
  }

  ~TConnectionEngine() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Start() override {
    // The TLS handshake and the HTTP request read each get the handshake limit on the TCP timer;
    // the WebSocket timeouts replace it once the upgrade starts.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(Limits().HandshakeSeconds));
    if constexpr (kTls) {
      alertSink_ = [this](const std::string& text) { c_.ReportError(text); };
      // alertSink_ is a member, so the pointer given for alerts stays valid as long as the engine
      // does.
      WatchSslAlerts(ws_.next_layer().native_handle(), &alertSink_);
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server, [this](beast::error_code error) {
        if (error) return End();
        ReadRequest();
      });
    } else {
      ReadRequest();
    }
  }

  // Writes at most one message at a time, and each completion calls Flush again, so queued replies
  // go out in order. Once the queue is empty, a pending close frame follows them. Example:
  // Close(1000) with two replies queued sends both, then the close frame.
  void Flush() override {
    if (!open_ || writing_ || ended_) return;
    TOutgoing message;
    if (!c_.TakeOutgoing(message)) {
      if (closeCode_ && !closeSent_) SendClose();
      return;
    }
    writing_ = true;
    current_ = std::move(message);
    ws_.binary(current_.binary);
    ws_.async_write(asio::buffer(current_.bytes), [this](beast::error_code error, std::size_t) {
      writing_ = false;
      // current_ holds the bytes the write's buffer points into, so it is kept until the
      // completion.
      current_.bytes.clear();
      if (error) return End();
      Flush();
    });
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  const TConnectionLimits& Limits() const { return c_.listener_.Options().Limits; }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A zero body limit makes any request that carries a body fail the read, which ends the
    // connection.
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(Limits().HandshakeSeconds));
    http::async_read(ws_.next_layer(), buffer_, *parser_, [this](beast::error_code error, std::size_t) {
      if (error) return End();
      OnRequest();
    });
  }

  void OnRequest() {
    auto& request = parser_->get();
    const auto originField = request.find(http::field::origin);
    const bool hasOrigin = originField != request.end();
    {
      std::lock_guard guard(c_.infoLock_);
      // Stored under infoLock_ because Origin() and RequestPath() may be called from other
      // threads.
      c_.requestPath_ = GetUrlPath(std::string_view(request.target().data(), request.target().size()));
      c_.origin_ = hasOrigin ? std::string(originField->value()) : std::string{};
    }
    const std::string path = c_.RequestPath();
    // A path containing the registration path followed by '?' is checked before the origin test,
    // so registrations bypass it.
    if (path.find(std::string(kRegistrationPath) + "?") != std::string::npos) return OnRegistration(request, hasOrigin);
    // A request without an origin does not come from a page: it gets no answer at all.
    if (!hasOrigin) return End();
    if (!websocket::is_upgrade(request)) return Answer(http::status::upgrade_required);

    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(Limits().HandshakeSeconds);
    timeout.idle_timeout = std::chrono::seconds(Limits().IdleSeconds * 2);
    timeout.keep_alive_pings = true;
    // From here the WebSocket timeouts govern; the TCP stream's own timer would otherwise still
    // expire during a long-lived session.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(timeout);
    ws_.read_message_max(0);  // binary messages go to a file; text is capped while it arrives
    ws_.auto_fragment(false);
    ws_.async_accept(request, [this](beast::error_code error) {
      if (error) return End();
      open_ = true;
      AskOrigin();
    });
  }

  void OnRegistration(const http::request<http::empty_body>& request, bool hasOrigin) {
    bool accepted = false;
    // Only a request with no Origin but with the registration header can register; anything else
    // gets 403 Forbidden.
    if (!hasOrigin && request.find(kRegistrationHeader) != request.end()) {
      // A registration that cannot be read ends the connection.
      TRegistration registration;
      try {
        registration = ParseRegistration(c_.RequestPath());
      } catch (const ERegistrationError&) {
        return End();
      }
      auto& socket = beast::get_lowest_layer(ws_).socket();
      boost::system::error_code error;
      const auto peer = socket.remote_endpoint(error);
      const auto local = socket.local_endpoint(error);
      // If looking up an endpoint sets the error, the registration is not passed on and the answer
      // is Forbidden.
      if (!error) accepted = c_.listener_.ReceiveRegistration(registration, peer, local);
    }
    Answer(accepted ? http::status::no_content : http::status::forbidden);
  }

  // A short answer, then the connection ends.
  void Answer(http::status status) {
    // 11 is HTTP/1.1.
    response_.emplace(status, 11);
    response_->set(http::field::connection, "close");
    response_->prepare_payload();
    http::async_write(ws_.next_layer(), *response_, [this](beast::error_code, std::size_t) { End(); });
  }

  // The decision runs on the GUI thread and the next step on the io thread, so the result travels
  // in a shared bool. sentBefore tells whether the decider queued a reply while refusing. If it
  // did, the close is normal, so the page can read that reply; otherwise the close code is
  // kRefused.
  void AskOrigin() {
    const std::string origin = c_.Origin();
    const std::uint64_t sentBefore = SentCount();
    auto accepted = std::make_shared<bool>(false);
    CallGui(
        [decide = c_.OnAcceptOrigin, origin, &connection = c_, accepted] {
          *accepted = decide ? decide(origin, connection) : false;
        },
        [this, accepted, sentBefore] {
          if (*accepted) return Read();
          Close(SentCount() != sentBefore ? kCloseNormal : kCloseRefused);
        });
  }

  std::uint64_t SentCount() {
    std::lock_guard guard(c_.sendLock_);
    return c_.sentCount_;
  }

  // Setting closeCode_ also stops further reads (see Read).
  void Close(std::uint16_t code) {
    closeCode_ = code;
    Flush();  // the close goes out after the queued messages
  }

  void SendClose() {
    closeSent_ = true;
    ws_.async_close(websocket::close_reason(*closeCode_), [this](beast::error_code) { End(); });
  }

  void Read() {
    if (ended_ || closeCode_) return;
    ws_.async_read_some(asio::buffer(chunk_), [this](beast::error_code error, std::size_t count) {
      if (error) return End();
      OnData(count);
    });
  }

  // The first chunk of a message fixes whether it is binary. Binary data streams to a temp file,
  // created on first use. Text is capped: with MaxTextMessage 1000, 900 bytes held and a 200-byte
  // chunk, the connection closes with too_big.
  void OnData(std::size_t count) {
    if (!inMessage_) {
      inMessage_ = true;
      binary_ = ws_.got_binary();
    }
    if (binary_) {
      c_.ReportStatus(ssReceivingData);
      if (!c_.tempStream_) c_.tempStream_ = CreateMessageFile(c_.listener_.Options().TempFolder);
      c_.tempStream_->Write(chunk_.data(), count);
    } else {
      if (text_.size() + count > Limits().MaxTextMessage) return Close(static_cast<std::uint16_t>(websocket::close_code::too_big));
      text_.append(chunk_.data(), count);
    }
    // Reading resumes only after a complete message's GUI call finishes, so at most one message is
    // with the GUI at a time.
    if (!ws_.is_message_done()) return Read();
    inMessage_ = false;
    if (binary_) return DeliverBinary();
    DeliverText();
  }

  void DeliverText() {
    std::string text = std::move(text_);
    text_.clear();
    // An empty text message reaches no handler.
    if (text.empty()) return Read();
    CallGui([handle = c_.OnTextMessage, text = std::move(text)] { if (handle) handle(text); }, [this] { Read(); });
  }

  void DeliverBinary() {
    // The same temp file is reused. The handler reads it from position 0, then it is truncated and
    // the status returns to listening.
    auto file = c_.tempStream_;
    const auto done = [this, file] {
      file->Truncate();
      c_.ReportStatus(ssListening);
    };
    if (file->Size() == 0) {
      done();
      return Read();
    }
    file->SetPosition(0);
    CallGui([handle = c_.OnBinaryMessage, file] { if (handle) handle(file); },
            [this, done] {
              done();
              Read();
            });
  }

  // While the GUI thread has a message the page may stay silent, so the idle limit is off meanwhile.
  void CallGui(std::function<void()> work, std::function<void()> next) {
    SetIdle(false);
    c_.gui_.Call(std::move(work), [this, next = std::move(next)](std::exception_ptr failure) {
      SetIdle(true);
      // A failure that escaped the dispatcher (already in the event store) ends the connection unanswered,
      // but with a close frame after the replies already queued, so the page sees why it ended.
      if (failure) return open_ ? Close(static_cast<std::uint16_t>(websocket::close_code::internal_error)) : End();
      next();
    });
  }

  // Before the upgrade there is no WebSocket timeout to change.
  void SetIdle(bool on) {
    if (!open_) return;
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(Limits().HandshakeSeconds);
    timeout.idle_timeout = on ? std::chrono::seconds(Limits().IdleSeconds * 2) : websocket::stream_base::none();
    timeout.keep_alive_pings = on;
    ws_.set_option(timeout);
  }

  // Idempotent. Stopping io_ makes io_.run() in Execute return, which starts the connection's
  // cleanup.
  void End() {
    if (ended_) return;
    ended_ = true;
    work_.reset();
    c_.io_.stop();
  }

  THTTPSServerThread& c_;
  websocket::stream<Stream> ws_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::empty_body>> response_;
  TSslAlertSink alertSink_;
  std::vector<char> chunk_;
  std::string text_;
  TOutgoing current_;
  std::optional<std::uint16_t> closeCode_;
  bool open_ = false;
  bool writing_ = false;
  bool closeSent_ = false;
  bool ended_ = false;
  bool inMessage_ = false;
  bool binary_ = false;
};

// The native socket is adopted into this connection's own io_context; a TLS context picks the TLS
// engine.
THTTPSServerThread::THTTPSServerThread(THTTPSServerListeningThread& listener, tcp::socket::native_handle_type socket,
                                       tcp protocol, std::shared_ptr<asio::ssl::context> tls)
    : OnError(listener.OnError),
      OnStatus(listener.OnStatus),
      OnAcceptOrigin(listener.OnAcceptOrigin),
      listener_(listener),
      gui_(*listener.Options().Bridge, io_) {
  tcp::socket accepted(io_, protocol, socket);
  // Replies are whole messages written at once; waiting to coalesce them only adds delayed-ACK latency.
  boost::system::error_code ignored;
  accepted.set_option(tcp::no_delay(true), ignored);
  if (tls)
    engine_ = std::make_unique<TConnectionEngine<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(accepted), *tls);
  else
    engine_ = std::make_unique<TConnectionEngine<beast::tcp_stream>>(*this, std::move(accepted));
}

// Join is skipped when the last owner lets go on the connection's own thread, since a thread
// cannot join itself.
THTTPSServerThread::~THTTPSServerThread() {
  Terminate();
  Join();
}

void THTTPSServerThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void THTTPSServerThread::Terminate() { io_.stop(); }

void THTTPSServerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Failures from Start or the io loop are swallowed here; the cleanup below always runs.
void THTTPSServerThread::Execute() {
  try {
    engine_->Start();
    io_.run();
  } catch (...) {
    // Whatever ends the loop ends the connection; the page gets no reply.
  }
  {
    std::lock_guard guard(sendLock_);
    // Closing the queue first makes later SendText or SendBinary calls from other threads drop
    // their messages.
    sendClosed_ = true;
  }
  gui_.Cancel();
  try {
    if (OnDestroy) OnDestroy();
    OnDestroy = nullptr;
    // Resetting the engine closes the socket in its destructor, after OnDestroy has run.
    engine_.reset();
  } catch (const std::exception& error) {
    ReportError(fmt::format("Failed to release WS client resources. Error: {}", error.what()));
  }
  tempStream_.reset();
  listener_.ConnectionEnded(*this);
}

void THTTPSServerThread::SendText(std::string text) { Enqueue(false, std::move(text)); }

void THTTPSServerThread::SendBinary(std::vector<std::uint8_t> bytes) {
  Enqueue(true, std::string(bytes.begin(), bytes.end()));
}

// Counts each accepted message in sentCount_, which AskOrigin compares. Example: with
// MaxQueuedBytes 1000 and 900 queued, a 200-byte reply drops the whole queue and stops the
// connection.
void THTTPSServerThread::Enqueue(bool binary, std::string bytes) {
  {
    std::lock_guard guard(sendLock_);
    if (sendClosed_) return;
    const auto& limits = listener_.Options().Limits;
    if (queuedBytes_ + bytes.size() > limits.MaxQueuedBytes || queue_.size() >= limits.MaxQueuedMessages) {
      // The page does not read its replies: let it go rather than hold up the threads replying to it.
      sendClosed_ = true;
      queue_.clear();
      io_.stop();
      return;
    }
    queuedBytes_ += bytes.size();
    ++sentCount_;
    queue_.push_back(TOutgoing{binary, std::move(bytes)});
  }
  // The write itself happens on the io thread, where Flush checks whether a write is already in
  // flight.
  asio::post(io_, [this] {
    if (engine_) engine_->Flush();
  });
}

bool THTTPSServerThread::TakeOutgoing(TOutgoing& message) {
  std::lock_guard guard(sendLock_);
  if (queue_.empty()) return false;
  message = std::move(queue_.front());
  queue_.pop_front();
  // queuedBytes_ falls as messages leave the queue, but sentCount_ never does.
  queuedBytes_ -= message.bytes.size();
  return true;
}

std::string THTTPSServerThread::Origin() const {
  std::lock_guard guard(infoLock_);
  return origin_;
}

std::string THTTPSServerThread::RequestPath() const {
  std::lock_guard guard(infoLock_);
  return requestPath_;
}

void THTTPSServerThread::ReportError(const std::string& text) {
  if (!OnError || text.empty()) return;
  listener_.Options().Bridge->Post([report = OnError, text] { report(text); });
}

void THTTPSServerThread::ReportStatus(TServerStatus status) {
  // The throttle may drop a status; those it admits are posted to the GUI bridge.
  if (!OnStatus || !statusThrottle_.Admit(status, TStatusThrottle::TClock::now())) return;
  listener_.Options().Bridge->Post([report = OnStatus, status] { report(status); });
}

}  // namespace kestrane
