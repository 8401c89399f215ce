#include "server/connection/ConnectionThread.h"

#include "core/Exceptions.h"
#include "core/TextUtils.h"
#include "platform/system/DebugLog.h"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/connection/InstanceRegistry.h"
#include "server/connection/MessageFile.h"
#include "server/connection/ListeningThread.h"
#include "server/connection/PeerCredentials.h"
#include "server/connection/PlainStream.h"
#include "server/connection/ThreadStack.h"
#include "server/connection/TlsContext.h"
#include "server/connection/TlsStream.h"

namespace kestrane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class IConnectionEngine {
 public:
  virtual ~IConnectionEngine() = default;
  virtual void Start() = 0;
  // Writes what is queued; io thread.
  virtual void Flush() = 0;
  // A failure escaped the dispatcher: the queued replies go out, then the close; io thread.
  virtual void CloseOnFailure() = 0;
  // The agent quits; io thread.
  virtual void GoAway() = 0;
};

namespace {

// Binary messages are read in large pieces, but only while one arrives: an idle page keeps the small one.
constexpr std::size_t kBinaryChunk = 256 * 1024;
constexpr std::size_t kSmallChunk = 4 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
// A text message this large is worth handing its memory back to the system once it is handled.
constexpr std::size_t kTrimAfter = 1024 * 1024;
constexpr auto kCloseTooBig = static_cast<std::uint16_t>(websocket::close_code::too_big);
constexpr const char* kNoRoomForMessage = "Not enough free disk space for the message";
// How long a page stays quiet before its thread gives back the stack its busiest moment took.
constexpr auto kQuietBeforeStackRelease = std::chrono::seconds(1);
// While a large frame arrives the socket wakes this thread only once this much has come (a power of two
// at most kBinaryChunk, at least kMinReadMark), never for more than the frame still has to bring less the
// slack: what may already have been read ahead of it (by the plain stream, or by OpenSSL, 64 KB each).
constexpr std::size_t kMinReadMark = 16 * 1024;
constexpr std::size_t kReadMarkSlack = 96 * 1024;

// The low-water mark for a frame with `remaining` payload bytes still to read; 1 for a frame near its end.
std::size_t FrameReadMark(std::uint64_t remaining) {
  if (remaining < kReadMarkSlack + kMinReadMark) return 1;
  return std::bit_floor(static_cast<std::size_t>(std::min<std::uint64_t>(kBinaryChunk, remaining - kReadMarkSlack)));
}

// Paths any local page may read, as the page needs them to find its user's agent.
bool IsInformationPath(const std::string& path) {
  return path.find("getClientAppInfo") != std::string::npos || path.find("getInstances") != std::string::npos;
}

// How a peer usually leaves: it closed the socket, cut TLS short, or this side ended first. Anything
// else (a reset, a time-out, a broken handshake) is worth a line in the debug log.
bool IsBenignEnd(const beast::error_code& error) {
  return error == asio::ssl::error::stream_truncated || error == websocket::error::closed ||
         error == asio::error::operation_aborted || error == asio::error::eof || error == http::error::end_of_stream;
}

}  // namespace

// Every handler below captures the raw `this` of the engine (and through it the connection). That is
// safe because:
//  - handlers run only inside io_.run() on the connection's own thread, the thread that later destroys
//    the engine (in Execute, after run() has returned);
//  - handlers still queued then are destroyed with the io_context, never called;
//  - the connection outlives its thread: the listener joins the thread before destroying it, and
//    Enqueue posts under sendLock_, so no post can arrive once Execute has closed the queue.

template <class Stream>
class TConnectionEngine final : public IConnectionEngine {
 public:
  template <class... Args>
  TConnectionEngine(THTTPSServerThread& connection, Args&&... args)
      : c_(connection), ws_(std::forward<Args>(args)...), work_(asio::make_work_guard(connection.io_)) {}

  ~TConnectionEngine() override {
    GiveTextBack();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Start() override {
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(Limits().HandshakeSeconds));
    if constexpr (kTls) {
      alertSink_ = [this](const std::string& text) { c_.ReportError(text); };
      WatchSslAlerts(ws_.next_layer().native_handle(), &alertSink_);
      ws_.next_layer().async_handshake([this](beast::error_code error) {
        if (error) return Fail(error, "TLS handshake");
        ReadRequest();
      });
    } else {
      ReadRequest();
    }
  }

  void CloseOnFailure() override { Close(static_cast<std::uint16_t>(websocket::close_code::internal_error)); }

  void GoAway() override {
    if (phase_ == TPhase::Open) return Close(kCloseGoingAway);
    // A close already under way goes on; anything short of a WebSocket has nothing to be told.
    if (phase_ == TPhase::Http) End();
  }

  void Flush() override {
    if ((phase_ != TPhase::Open && phase_ != TPhase::Closing) || inFlight_) return;
    TOutgoing message;
    const bool taken = c_.TakeOutgoing(message);
    // A reply with another right behind it (a request's answer and its end) is held in the kernel
    // until that one is written too: the page gets both in one segment.
    ws_.next_layer().MoreFollows(taken && MoreQueued());
    if (!taken) {
      if (phase_ == TPhase::Closing) SendClose();
      return;
    }
    inFlight_ = std::move(message);
    ws_.binary(inFlight_->binary);
    const std::array<asio::const_buffer, 4> parts{
        asio::buffer(inFlight_->payload), asio::buffer(inFlight_->head),
        inFlight_->shared ? asio::buffer(*inFlight_->shared) : asio::const_buffer(), asio::buffer(inFlight_->bytes)};
    ws_.async_write(parts, [this](beast::error_code error, std::size_t) {
      const std::size_t written = inFlight_->Size();
      inFlight_.reset();
      c_.Written(written);
      if (error) return Fail(error, "message write");
      Flush();
    });
  }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TTlsStream>;

  // Where the connection is; it only moves down this list.
  enum class TPhase {
    Http,       // TLS handshake, the request, and a short answer to a request that is no upgrade
    Open,       // the WebSocket is up: messages both ways
    Closing,    // a close code is chosen: the queued replies go out, then the close frame
    CloseSent,  // the close frame is on its way; nothing more is read or written
    Ended,      // the loop is stopping; no handler starts anything new
  };
  // The message being read, by what its first frame said.
  enum class TIncoming { None, Text, Binary };

  const TConnectionLimits& Limits() const { return c_.listener_.Options().Limits; }

  std::string PeerText() { return fmt::format("{}:{}", c_.peer_.address().to_string(), c_.peer_.port()); }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(Limits().HandshakeSeconds));
    http::async_read(ws_.next_layer(), buffer_, *parser_, [this](beast::error_code error, std::size_t) {
      if (error) return Fail(error, "request read");
      OnRequest();
    });
  }

  void OnRequest() {
    auto& request = parser_->get();
    const auto originField = request.find(http::field::origin);
    const bool hasOrigin = originField != request.end();
    {
      TMutexLock guard(c_.infoLock_);
      c_.requestPath_ = GetUrlPath(std::string_view(request.target().data(), request.target().size()));
      c_.origin_ = hasOrigin ? std::string(originField->value()) : std::string{};
    }
    const std::string path = c_.RequestPath();
    if (path.find(std::string(kRegistrationPath) + "?") != std::string::npos) return OnRegistration(request, hasOrigin);
    // A request without an origin does not come from a page: it gets no answer at all.
    if (!hasOrigin) return End();
    if (!websocket::is_upgrade(request)) return Answer(http::status::upgrade_required);

    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(Limits().HandshakeSeconds);
    timeout.idle_timeout = std::chrono::seconds(Limits().IdleSeconds * 2);
    timeout.keep_alive_pings = true;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(timeout);
    ws_.read_message_max(0);  // binary messages go to a file; text is capped while it arrives
    ws_.auto_fragment(false);
    ws_.async_accept(request, [this](beast::error_code error) {
      if (error) return Fail(error, "WebSocket accept");
      phase_ = TPhase::Open;
      c_.pastHandshake_ = true;
      c_.listener_.PostStartWaiting();  // its handshake slot is free for a socket that waits
      AskOrigin();
    });
  }

  void OnRegistration(const http::request<http::empty_body>& request, bool hasOrigin) {
    bool accepted = false;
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
      if (!error) accepted = c_.listener_.ReceiveRegistration(registration, peer, local);
    }
    Answer(accepted ? http::status::no_content : http::status::forbidden);
  }

  // A short answer, then the connection ends.
  void Answer(http::status status) {
    response_.emplace(status, 11);
    response_->set(http::field::connection, "close");
    response_->prepare_payload();
    http::async_write(ws_.next_layer(), *response_, [this](beast::error_code error, std::size_t) {
      if (error) return Fail(error, "answer write");
      End();
    });
  }

  // Another local account must not print or reach devices as this user; what it may read stays open.
  bool FromAnotherUser() {
    if (IsInformationPath(c_.RequestPath())) return false;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    const auto local = socket.local_endpoint(error);
    const auto uid = error ? std::nullopt : LoopbackPeerUidOfSocket(peer, local);
    if (uid && *uid == c_.listener_.Options().OwnUid) return false;
    c_.ReportError(uid ? fmt::format("A page of another local user (uid {}) was refused: {}", *uid, c_.Origin())
                       : fmt::format("A page whose local user is unknown was refused: {}", c_.Origin()));
    return true;
  }

  // The part of the decision that takes time runs here, on the connection's own thread.
  TOriginScreen Screen(const std::string& origin) {
    if (!c_.OnScreenOrigin) return TOriginScreen::Decide;
    try {
      return c_.OnScreenOrigin(origin, c_);
    } catch (const std::exception& error) {
      DebugLog(fmt::format("Connection from {}: the site check failed: {}", peer_, error.what()));
      return TOriginScreen::Decide;
    }
  }

  void AskOrigin() {
    if (FromAnotherUser()) return Close(kCloseRefused);
    const std::string origin = c_.Origin();
    const std::uint64_t sentBefore = SentCount();
    const TOriginScreen screen = Screen(origin);
    if (screen == TOriginScreen::Refused) return Close(SentCount() != sentBefore ? kCloseNormal : kCloseRefused);
    c_.screened_ = screen;
    auto accepted = std::make_shared<bool>(false);
    WatchPeerGone();
    CallGui(
        [decide = c_.OnAcceptOrigin, origin, &connection = c_, accepted] {
          *accepted = decide ? decide(origin, connection) : false;
        },
        [this, accepted, sentBefore] {
          peerWatch_.reset();
          if (*accepted) return Read();
          Close(SentCount() != sentBefore ? kCloseNormal : kCloseRefused);
        });
  }

  // Nothing is read while the user is asked, so a page that leaves meanwhile would go unnoticed. The
  // kernel tells when the peer has closed its end (its FIN), even with its last frames still unread.
  void WatchPeerGone() {
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch < 0) return;
    peerWatch_.emplace(c_.io_, watch);
    epoll_event event{};
    event.events = EPOLLRDHUP;
    if (::epoll_ctl(watch, EPOLL_CTL_ADD, beast::get_lowest_layer(ws_).socket().native_handle(), &event) != 0) {
      peerWatch_.reset();
      return;
    }
    peerWatch_->async_wait(asio::posix::descriptor_base::wait_read, [this](beast::error_code error) {
      if (!error) c_.PeerLeft();
    });
  }

  std::uint64_t SentCount() {
    TMutexLock guard(c_.sendLock_);
    return c_.sentCount_;
  }

  // Another message waits to be written after the one just taken; it is written next.
  bool MoreQueued() {
    TMutexLock guard(c_.sendLock_);
    return !c_.queue_.empty();
  }

  // Only the first close code counts.
  void Close(std::uint16_t code, const char* reason = "") {
    if (phase_ != TPhase::Open) return;
    phase_ = TPhase::Closing;
    SetReadMark(1);  // the page's close frame is small
    closeCode_ = code;
    closeReason_ = reason;
    Flush();  // the close goes out after the queued messages
  }

  void SendClose() {
    phase_ = TPhase::CloseSent;
    websocket::close_reason reason(closeCode_);
    reason.reason = closeReason_;
    ws_.async_close(reason, [this](beast::error_code error) {
      if (error) return Fail(error, "close");
      End();
    });
  }

  void Read() {
    if (phase_ != TPhase::Open) return;
    NoteActivity();
    chunk_.resize(incoming_ == TIncoming::Binary ? kBinaryChunk : kSmallChunk);
    MarkReads();
    // A read hands back about one TLS record; binary data collects until the chunk is full, so the
    // message file gets one write per chunk rather than one per record.
    ws_.async_read_some(asio::buffer(chunk_.data() + filled_, chunk_.size() - filled_),
                        [this](beast::error_code error, std::size_t count) {
      if (error) return Fail(error, "message read");
      OnData(count);
    });
  }

  void OnData(std::size_t count) {
    if (incoming_ == TIncoming::None) {
      incoming_ = ws_.got_binary() ? TIncoming::Binary : TIncoming::Text;
      if (!ws_.is_message_done()) MessageStarts();
    }
    const bool binary = incoming_ == TIncoming::Binary;
    if (binary) {
      c_.ReportStatus(ssReceivingData);
      if (!c_.tempStream_) c_.tempStream_ = CreateMessageFile(c_.listener_.Options().TempFolder);
      filled_ += count;
      if (filled_ == chunk_.size() || ws_.is_message_done()) {
        if (!RoomForMessage()) return RefuseMessage();
        c_.tempStream_->Write(chunk_.data(), filled_);
        filled_ = 0;
      }
    } else {
      if (!MakeTextRoom(count)) {
        const bool large = text_.capacity() >= kTrimAfter;
        text_ = std::string();
        GiveTextBack();
        if (large) ::malloc_trim(0);
        return Close(kCloseTooBig);
      }
      text_.append(chunk_.data(), count);
    }
    if (!ws_.is_message_done()) return Read();
    incoming_ = TIncoming::None;
    MessageEnds();
    if (binary) {
      std::vector<char>().swap(chunk_);
      return DeliverBinary();
    }
    DeliverText();
  }

  // A message comes in more than one read. The WebSocket's idle limit is off while it arrives: it set
  // its timer anew for every read (a wait cancelled and one armed for each frame, a few KB from most
  // pages), which cost the upload more than the reads did. The silence watch below keeps the limit,
  // looking once per idle period.
  void MessageStarts() {
    if (incoming_ == TIncoming::Binary) ws_.next_layer().ReadAhead(true);
    SetIdle(false);
    WatchSilence();
  }

  void MessageEnds() {
    ws_.next_layer().ReadAhead(false);
    silenceTimer_.cancel();
    SetIdle(true);
  }

  // A page that stops in the middle of a message for as long as the idle limit allows is let go, as the
  // WebSocket's own limit lets go a silent one.
  void WatchSilence() {
    silenceTimer_.expires_after(std::chrono::seconds(Limits().IdleSeconds));
    silenceTimer_.async_wait([this](beast::error_code error) {
      if (error || incoming_ == TIncoming::None || phase_ != TPhase::Open) return;
      if (std::chrono::steady_clock::now() - lastActive_ >= std::chrono::seconds(Limits().IdleSeconds * 2))
        return Fail(beast::error::timeout, "message read");
      WatchSilence();
    });
  }

  // A page sends a large message in pieces of a few KB; waking for each piece costs both sides a switch
  // and held the upload to a small part of what the socket carries. While a binary frame arrives, the
  // kernel holds its bytes until a large piece is there, and the read takes it at once; the mark never
  // asks for more than the frame brings, so the page is never kept waiting for bytes it will not send.
  void MarkReads() {
    // Beast's hint is the current frame's unread payload while a message is under way, 1 between them.
    SetReadMark(incoming_ == TIncoming::Binary && !ws_.is_message_done() ? FrameReadMark(ws_.read_size_hint(1)) : 1);
  }

  void SetReadMark(std::size_t mark) {
    if (mark == readMark_) return;
    const int value = static_cast<int>(mark);
    if (::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value,
                     sizeof value) == 0)
      readMark_ = mark;
  }

  // Whether the chunk can go into the message file and leave its file system the reserve.
  bool RoomForMessage() {
    const auto& options = c_.listener_.Options();
    const std::int64_t free = options.FreeSpace ? options.FreeSpace(options.TempFolder) : FreeBytes(options.TempFolder);
    return free - static_cast<std::int64_t>(filled_) >= options.MinFreeSpace;
  }

  // The message would fill the disk: what arrived of it goes at once, and the page learns why its
  // connection ends, as it does for a text message past its bound.
  void RefuseMessage() {
    c_.tempStream_->Truncate();
    std::vector<char>().swap(chunk_);
    filled_ = 0;
    incoming_ = TIncoming::None;
    MessageEnds();
    c_.ReportStatus(ssListening);
    c_.ReportError(fmt::format("A message from {} was refused: {}", c_.Origin(), kNoRoomForMessage));
    Close(kCloseTooBig, kNoRoomForMessage);
  }

  // Grows the text buffer for count more bytes. What it grows by past the part every connection may
  // hold on its own is taken from the budget shared by all connections; false when the message or the
  // budget would go past its limit.
  bool MakeTextRoom(std::size_t count) {
    const std::size_t needed = text_.size() + count;
    if (needed > Limits().MaxTextMessage) return false;
    if (needed <= text_.capacity()) return true;
    const std::size_t grown = std::min(std::max({needed, 2 * text_.capacity(), kSmallChunk}), Limits().MaxTextMessage);
    const std::size_t charge = grown > Limits().TextOutsideBudget ? grown - Limits().TextOutsideBudget : 0;
    if (charge > textHeld_ && !c_.listener_.textBudget_.Take(charge - textHeld_)) return false;
    text_.reserve(grown);
    textHeld_ = std::max(charge, textHeld_);
    return true;
  }

  void GiveTextBack() {
    c_.listener_.textBudget_.Give(textHeld_);
    textHeld_ = 0;
  }

  void DeliverText() {
    std::string text = std::move(text_);
    text_ = std::string();
    if (text.empty()) {
      GiveTextBack();
      return Read();
    }
    const bool large = text.capacity() >= kTrimAfter;
    std::function<void()> handle;
    if (c_.OnTextRead) {
      // Read here, so the GUI thread never walks a large message; the budget stays taken until the
      // call is done, as what was read can be as large as the text.
      handle = c_.OnTextRead(std::move(text));
    } else {
      // The connection, not a copy of its handler: it is set before the first read and outlives the call.
      handle = [&connection = c_, text = std::move(text)]() mutable {
        if (connection.OnTextMessage) connection.OnTextMessage(text);
        std::string().swap(text);  // freed now, not whenever the call is destroyed
      };
    }
    CallGui(
        std::move(handle),
        [this, large] {
          GiveTextBack();
          if (large) ::malloc_trim(0);
          Read();
        });
  }

  void DeliverBinary() {
    auto file = c_.tempStream_;
    // A handler may go on reading its body beside the GUI thread after the call: the next message gets
    // a file of its own, and this one goes with its last reader.
    const auto done = [this] {
      c_.tempStream_.reset();
      c_.ReportStatus(ssListening);
    };
    if (file->Size() == 0) {
      done();
      return Read();
    }
    file->SetPosition(0);
    // The call lets go of the file when it returns, so a file nobody reads any more goes on this thread.
    CallGui([handle = c_.OnBinaryMessage, file]() mutable {
              if (handle) handle(file);
              file.reset();
            },
            [this, done] {
              done();
              Read();
            });
  }

  // One watch at a time: a busy page re-arms it about once per quiet period, not once per message.
  void NoteActivity() {
    lastActive_ = std::chrono::steady_clock::now();
    if (quietWatched_) return;
    quietWatched_ = true;
    WatchQuiet();
  }

  void WatchQuiet() {
    quietTimer_.expires_at(lastActive_ + kQuietBeforeStackRelease);
    quietTimer_.async_wait([this](beast::error_code error) {
      if (!error && phase_ != TPhase::Ended && std::chrono::steady_clock::now() < lastActive_ + kQuietBeforeStackRelease)
        return WatchQuiet();
      quietWatched_ = false;
      // Called straight from the event loop's handler, so only the loop's own frames stay above.
      if (!error) ReleaseUnusedStack();
    });
  }

  // While the GUI thread has a message the page may stay silent, so the idle limit is off meanwhile.
  void CallGui(std::function<void()> work, std::function<void()> next) {
    SetIdle(false);
    auto finished = [this, next = std::move(next)](std::exception_ptr failure) {
      SetIdle(true);
      // A failure that escaped the dispatcher (already in the event store) ends the connection unanswered,
      // but with a close frame after the replies already queued, so the page sees why it ended.
      if (failure) return phase_ == TPhase::Http ? End() : Close(static_cast<std::uint16_t>(websocket::close_code::internal_error));
      // The call's answer is being written: what comes next waits one round, so the writes queued
      // behind the answer (its end) go out before the next read is set up.
      if (inFlight_) return asio::post(c_.io_, std::move(next));
      next();
    };
    c_.gui_.Call(std::move(work), std::move(finished));
    // What the work queued while this thread waited for it (its answer, most often) goes out now.
    Flush();
  }

  void SetIdle(bool on) {
    if (phase_ == TPhase::Http) return;
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(Limits().HandshakeSeconds);
    timeout.idle_timeout = on ? std::chrono::seconds(Limits().IdleSeconds * 2) : websocket::stream_base::none();
    timeout.keep_alive_pings = on;
    ws_.set_option(timeout);
  }

  // Every failure of a step ends here: the benign ones quietly, the others with a line naming the step.
  void Fail(const beast::error_code& error, const char* step) {
    if (!IsBenignEnd(error))
      DebugLog(fmt::format("Connection from {}: the {} failed: {}", peer_, step, error.message()));
    End();
  }

  void End() {
    if (phase_ == TPhase::Ended) return;
    phase_ = TPhase::Ended;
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
  std::size_t filled_ = 0;  // binary bytes in chunk_ not yet written
  std::size_t readMark_ = 1;  // the socket's low-water mark for reads
  std::string text_;
  std::size_t textHeld_ = 0;  // taken from the shared budget for the text being read or handled
  std::string peer_ = PeerText();
  TPhase phase_ = TPhase::Http;
  TIncoming incoming_ = TIncoming::None;
  std::optional<TOutgoing> inFlight_;  // the message being written
  std::uint16_t closeCode_ = kCloseNormal;  // set when Closing starts
  const char* closeReason_ = "";
  asio::steady_timer quietTimer_{c_.io_};
  asio::steady_timer silenceTimer_{c_.io_};  // while a message arrives
  std::optional<asio::posix::stream_descriptor> peerWatch_;  // an epoll set holding the socket
  std::chrono::steady_clock::time_point lastActive_;
  bool quietWatched_ = false;
};

THTTPSServerThread::THTTPSServerThread(THTTPSServerListeningThread& listener, tcp::socket& socket,
                                       const tcp::endpoint& peer, const tcp::endpoint& local,
                                       std::shared_ptr<asio::ssl::context> tls)
    : OnError(listener.OnError),
      OnStatus(listener.OnStatus),
      OnAcceptOrigin(listener.OnAcceptOrigin),
      OnScreenOrigin(listener.OnScreenOrigin),
      listener_(listener),
      gui_(*listener.Options().Bridge, io_),
      peer_(peer),
      local_(local) {
  if (peer_.port() == 0) throw Exception("The accepted connection has already ended");
  boost::system::error_code error;
  tcp::socket accepted(io_);
  const auto handle = socket.release();
  accepted.assign(local_.protocol(), handle, error);
  if (error) {
    ::close(handle);
    throw Exception("The accepted connection cannot be served: " + error.message());
  }
  // Replies are whole messages written at once; waiting to coalesce them only adds delayed-ACK latency.
  accepted.set_option(tcp::no_delay(true), error);
  if (tls)
    engine_ = std::make_unique<TConnectionEngine<TTlsStream>>(*this, std::move(accepted), *tls);
  else
    engine_ = std::make_unique<TConnectionEngine<TPlainStream>>(*this, std::move(accepted));
}

THTTPSServerThread::~THTTPSServerThread() {
  Terminate();
  Join();
}

void THTTPSServerThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void THTTPSServerThread::Terminate() {
  ending_ = true;
  io_.stop();
}

void THTTPSServerThread::GoAway() {
  TMutexLock guard(sendLock_);
  // Posted under the lock, as Enqueue does: nothing reaches io_ once Execute has closed the queue.
  if (sendClosed_) return;
  asio::post(io_, [this] {
    if (engine_) engine_->GoAway();
  });
}

void THTTPSServerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void THTTPSServerThread::Execute() {
  // Whatever ends the loop ends the connection; the page gets no reply.
  try {
    engine_->Start();
    io_.run();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("A connection ended on a failure: {}: {}", ClassName(error), error.what()));
  } catch (...) {
    DebugLog("A connection ended on a failure that is no exception");
  }
  {
    TMutexLock guard(sendLock_);
    CloseQueue();
  }
  gui_.Cancel();
  try {
    if (OnDestroy) OnDestroy();
    OnDestroy = nullptr;
    engine_.reset();
  } catch (const std::exception& error) {
    ReportError(fmt::format("Failed to release WS client resources. Error: {}", error.what()));
  }
  tempStream_.reset();
  listener_.ConnectionEnded(*this);
}

void THTTPSServerThread::OnPeerGone(std::function<void()> gone) {
  TMutexLock guard(peerLock_);
  onPeerGone_ = std::move(gone);
  if (peerGone_ && onPeerGone_) onPeerGone_();
}

void THTTPSServerThread::PeerLeft() {
  TMutexLock guard(peerLock_);
  if (std::exchange(peerGone_, true)) return;
  if (onPeerGone_) onPeerGone_();
}

void THTTPSServerThread::SendText(std::string text) { Enqueue(TOutgoing{false, {}, {}, nullptr, std::move(text)}); }

void THTTPSServerThread::SendBinary(std::vector<std::uint8_t> bytes) {
  Enqueue(TOutgoing{true, std::move(bytes), {}, nullptr, {}});
}

void THTTPSServerThread::SendBinaryParts(std::vector<std::uint8_t> payload, std::shared_ptr<const std::string> suffix) {
  Enqueue(TOutgoing{true, std::move(payload), {}, std::move(suffix), {}});
}

void THTTPSServerThread::SendTextParts(std::string head, std::shared_ptr<const std::string> middle, std::string tail) {
  Enqueue(TOutgoing{false, {}, std::move(head), std::move(middle), std::move(tail)});
}

void THTTPSServerThread::Enqueue(TOutgoing message) {
  {
    TMutexLock guard(sendLock_);
    if (sendClosed_) return;
    if (!MakeQueueRoom(message.Size())) {
      // The page does not read its replies: let it go rather than hold up the threads replying to it.
      CloseQueue();
      io_.stop();
      return;
    }
    ++sentCount_;
    queue_.push_back(std::move(message));
    // A reply of the page's own request, while the io thread waits for the request's outcome: it flushes
    // when its wait ends.
    if (gui_.CallerWaitsHere()) return;
    if (std::exchange(flushDue_, true)) return;
    // Posted under the lock: once Execute has closed the queue, nothing reaches io_ any more.
    asio::post(io_, [this] {
      if (engine_) engine_->Flush();
    });
  }
}

bool THTTPSServerThread::MakeQueueRoom(std::size_t bytes) {
  const auto& limits = listener_.Options().Limits;
  if (bytes > limits.MaxQueuedBytes - queuedBytes_ || queue_.size() >= limits.MaxQueuedMessages) return false;
  const std::size_t after = queuedBytes_ + bytes;
  const std::size_t charge = after > limits.QueuedOutsideBudget ? after - limits.QueuedOutsideBudget : 0;
  if (charge > queuedHeld_ && !listener_.replyBudget_.Take(charge - queuedHeld_)) return false;
  queuedHeld_ = std::max(queuedHeld_, charge);
  queuedBytes_ = after;
  return true;
}

void THTTPSServerThread::Written(std::size_t bytes) {
  TMutexLock guard(sendLock_);
  if (sendClosed_) return;
  queuedBytes_ -= bytes;
  const std::size_t share = listener_.Options().Limits.QueuedOutsideBudget;
  const std::size_t charge = queuedBytes_ > share ? queuedBytes_ - share : 0;
  if (queuedHeld_ <= charge) return;
  listener_.replyBudget_.Give(queuedHeld_ - charge);
  queuedHeld_ = charge;
}

void THTTPSServerThread::CloseQueue() {
  sendClosed_ = true;
  std::deque<TOutgoing>().swap(queue_);
  listener_.replyBudget_.Give(queuedHeld_);
  queuedHeld_ = 0;
  queuedBytes_ = 0;
}

void THTTPSServerThread::EndOnFailure() {
  TMutexLock guard(sendLock_);
  if (sendClosed_) return;
  // Posted under the lock, as Enqueue does: nothing reaches io_ once Execute has closed the queue.
  asio::post(io_, [this] {
    if (engine_) engine_->CloseOnFailure();
  });
}

bool THTTPSServerThread::TakeOutgoing(TOutgoing& message) {
  TMutexLock guard(sendLock_);
  if (queue_.empty()) {
    flushDue_ = false;  // the next reply wakes the io thread again
    return false;
  }
  message = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

std::string THTTPSServerThread::Origin() const {
  TMutexLock guard(infoLock_);
  return origin_;
}

std::string THTTPSServerThread::RequestPath() const {
  TMutexLock guard(infoLock_);
  return requestPath_;
}

void THTTPSServerThread::ReportError(const std::string& text) {
  if (!OnError || text.empty()) return;
  listener_.Options().Bridge->Post([report = OnError, text] { report(text); });
}

void THTTPSServerThread::ReportStatus(TServerStatus status) {
  if (!OnStatus || !statusThrottle_.Admit(status, TStatusThrottle::TClock::now())) return;
  listener_.Options().Bridge->Post([report = OnStatus, status] { report(status); });
}

}  // namespace kestrane
