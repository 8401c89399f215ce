#pragma once
// One accepted connection on a thread of its own: TLS when enabled, the HTTP request, the WebSocket
// upgrade, the origin decision and then the page's messages, each handed whole to the GUI thread (a
// text message read here first, when the dispatcher asks for it, so its size costs this thread).
// Sends from any thread queue whole messages; the queue is bounded, and a page that stops reading is
// disconnected rather than allowed to hold up the threads that reply to it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/GuiBridge.h"
#include "core/Mutex.h"
#include "server/connection/GuiCall.h"
#include "server/connection/ServerConnection.h"
#include "server/connection/ServerEvents.h"
#include "server/connection/StatusThrottle.h"

namespace kestrane {

class THTTPSServerListeningThread;
class IConnectionEngine;

struct TConnectionLimits {
  std::size_t MaxTextMessage = std::size_t{64} << 20;
  std::size_t MaxTextTotal = std::size_t{256} << 20;  // text held across all connections
  std::size_t TextOutsideBudget = std::size_t{64} << 10;  // each connection's own share, bounded by the cap
  std::size_t MaxConnections = 1024;                  // pages at once; one more is answered 503
  std::size_t MaxQueuedBytes = std::size_t{512} << 20;  // replies waiting for a slow page
  std::size_t MaxQueuedMessages = 4096;
  // Replies of every kind (text, binary, device data) waiting across all connections, besides each
  // connection's own share; a page whose replies would go past it is disconnected.
  std::size_t MaxQueuedTotal = std::size_t{256} << 20;
  std::size_t QueuedOutsideBudget = std::size_t{1} << 20;
  int HandshakeSeconds = 15;  // TLS handshake and request headers
  int IdleSeconds = 60;       // silence before the peer is pinged; twice that ends the connection
};

// Close codes: a refused page; a page that got the answer it asked for.
inline constexpr std::uint16_t kCloseRefused = 4403;
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;  // the agent quits

// A message is written as its parts in order, never joined: a binary payload (a scanned page), a head,
// a part shared by the replies of one request (its id) and the rest.
struct TOutgoing {
  bool binary = false;
  std::vector<std::uint8_t> payload;
  std::string head;
  std::shared_ptr<const std::string> shared;
  std::string bytes;
  std::size_t Size() const { return payload.size() + head.size() + (shared ? shared->size() : 0) + bytes.size(); }
};

class THTTPSServerThread final : public IServerConnection {
 public:
  // Takes the accepted socket only once everything it needs exists: a connection that cannot be made
  // (no descriptors left for its event loop) leaves the socket with the caller, who closes it. `peer`
  // and `local` are the socket's ends as seen at accept (a port of 0: they could not be seen).
  THTTPSServerThread(THTTPSServerListeningThread& listener, boost::asio::ip::tcp::socket& socket,
                     const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& local,
                     std::shared_ptr<boost::asio::ssl::context> tls);
  ~THTTPSServerThread() override;
  THTTPSServerThread(const THTTPSServerThread&) = delete;
  THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

  void Start();
  // Ends the connection soon; any thread.
  void Terminate();
  // The agent quits: a page gets its queued replies, then the close frame of one going away; a peer
  // that is no page yet is let go at once. Any thread.
  void GoAway() EXCLUDES(sendLock_);
  void Join();

  void SendText(std::string text) override;
  void SendBinary(std::vector<std::uint8_t> bytes) override;
  void SendBinaryParts(std::vector<std::uint8_t> payload, std::shared_ptr<const std::string> suffix) override;
  void SendTextParts(std::string head, std::shared_ptr<const std::string> middle, std::string tail) override;
  std::string Origin() const override EXCLUDES(infoLock_);
  void EndOnFailure() override EXCLUDES(sendLock_);
  // The request's path with its query.
  std::string RequestPath() const EXCLUDES(infoLock_);
  THTTPSServerListeningThread& Listener() const { return listener_; }
  // While the origin is decided: `gone` is called, on the connection's thread and at most once, when
  // the page closes its end; at once when it already has. It must not block. Empty clears it; once
  // this returns, the old one is not called any more.
  void OnPeerGone(std::function<void()> gone) EXCLUDES(peerLock_);
  // The WebSocket is up (or the request was answered): the peer has shown it is a page, not a socket
  // left open.
  bool PastHandshake() const { return pastHandshake_.load(); }
  // Terminate has been asked for.
  bool Ending() const { return ending_.load(); }
  const boost::asio::ip::tcp::endpoint& Peer() const { return peer_; }
  const boost::asio::ip::tcp::endpoint& Local() const { return local_; }
  // Where it came in the order of accepted sockets; set and read by the listener.
  std::uint64_t Serial = 0;

  TServerErrorEvent OnError;
  TServerStatusEvent OnStatus;
  TAcceptOriginEvent OnAcceptOrigin;
  TScreenOriginEvent OnScreenOrigin;
  // What OnScreenOrigin told of this page; Decide without one. Set before OnAcceptOrigin runs.
  TOriginScreen Screened() const { return screened_.load(); }

 private:
  template <class Stream>
  friend class TConnectionEngine;

  void Execute();
  void Enqueue(TOutgoing message) EXCLUDES(sendLock_);
  bool TakeOutgoing(TOutgoing& message) EXCLUDES(sendLock_);
  // Counts bytes more as waiting, taking what goes past the connection's share from the reply budget;
  // false, counting nothing, when a limit would be passed.
  bool MakeQueueRoom(std::size_t bytes) REQUIRES(sendLock_);
  // A message has left; what it held goes back.
  void Written(std::size_t bytes) EXCLUDES(sendLock_);
  // No more sends: what waits is dropped and its budget given back.
  void CloseQueue() REQUIRES(sendLock_);
  void ReportError(const std::string& text);
  void ReportStatus(TServerStatus status);
  void PeerLeft() EXCLUDES(peerLock_);

  THTTPSServerListeningThread& listener_;
  boost::asio::io_context io_{1};  // run by the connection's thread alone
  std::unique_ptr<IConnectionEngine> engine_;
  TGuiCall gui_;
  std::shared_ptr<TFileStream> tempStream_;
  TStatusThrottle statusThrottle_;

  // Sends come from any thread; the io thread takes them.
  mutable TMutex sendLock_;
  std::deque<TOutgoing> queue_ GUARDED_BY(sendLock_);
  std::size_t queuedBytes_ GUARDED_BY(sendLock_) = 0;  // queued and the message being written
  std::size_t queuedHeld_ GUARDED_BY(sendLock_) = 0;    // of those, taken from the reply budget
  std::uint64_t sentCount_ GUARDED_BY(sendLock_) = 0;  // messages queued so far
  // The io thread will look at the queue again (a posted flush or a write under way): a burst of
  // replies wakes it once, not once per reply.
  bool flushDue_ GUARDED_BY(sendLock_) = false;
  bool sendClosed_ GUARDED_BY(sendLock_) = false;

  // Written once by the io thread, read by the GUI thread's decision.
  mutable TMutex infoLock_;
  std::string origin_ GUARDED_BY(infoLock_);
  std::string requestPath_ GUARDED_BY(infoLock_);

  TMutex peerLock_;
  bool peerGone_ GUARDED_BY(peerLock_) = false;
  std::function<void()> onPeerGone_ GUARDED_BY(peerLock_);
  boost::asio::ip::tcp::endpoint peer_;
  boost::asio::ip::tcp::endpoint local_;
  std::atomic<bool> pastHandshake_{false};
  std::atomic<bool> ending_{false};
  std::atomic<TOriginScreen> screened_{TOriginScreen::Decide};

  std::thread thread_;
};

}  // namespace kestrane
