#pragma once
// One accepted connection on a thread of its own: TLS when enabled, the HTTP request, the WebSocket
// upgrade, the origin decision and then the page's messages, each handed whole to the GUI thread.
// Sends from any thread queue whole messages; the queue is bounded, and a page that stops reading is
// disconnected rather than allowed to hold up the threads that reply to it.

#include <atomic>
#include <cstdint>
#include <deque>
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
#include "server/GuiCall.h"
#include "server/ServerConnection.h"
#include "server/ServerEvents.h"
#include "server/StatusThrottle.h"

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
  int HandshakeSeconds = 15;  // TLS handshake and request headers
  int IdleSeconds = 60;       // silence before the peer is pinged; twice that ends the connection
};

// Close codes: a refused page; a page that got the answer it asked for.
inline constexpr std::uint16_t kCloseRefused = 4403;
inline constexpr std::uint16_t kCloseNormal = 1000;

struct TOutgoing {
  bool binary = false;
  std::string bytes;
};

class THTTPSServerThread final : public IServerConnection {
 public:
  THTTPSServerThread(THTTPSServerListeningThread& listener, boost::asio::ip::tcp::socket::native_handle_type socket,
                     boost::asio::ip::tcp protocol, std::shared_ptr<boost::asio::ssl::context> tls);
  ~THTTPSServerThread() override;
  THTTPSServerThread(const THTTPSServerThread&) = delete;
  THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

  void Start();
  // Ends the connection soon; any thread.
  void Terminate();
  void Join();

  void SendText(std::string text) override;
  void SendBinary(std::vector<std::uint8_t> bytes) override;
  std::string Origin() const override EXCLUDES(infoLock_);
  void EndOnFailure() override EXCLUDES(sendLock_);
  // The request's path with its query.
  std::string RequestPath() const EXCLUDES(infoLock_);
  THTTPSServerListeningThread& Listener() const { return listener_; }

  TServerErrorEvent OnError;
  TServerStatusEvent OnStatus;
  TAcceptOriginEvent OnAcceptOrigin;

 private:
  template <class Stream>
  friend class TConnectionEngine;

  void Execute();
  void Enqueue(bool binary, std::string bytes) EXCLUDES(sendLock_);
  bool TakeOutgoing(TOutgoing& message) EXCLUDES(sendLock_);
  void ReportError(const std::string& text);
  void ReportStatus(TServerStatus status);

  THTTPSServerListeningThread& listener_;
  boost::asio::io_context io_;
  std::unique_ptr<IConnectionEngine> engine_;
  TGuiCall gui_;
  std::shared_ptr<TFileStream> tempStream_;
  TStatusThrottle statusThrottle_;

  // Sends come from any thread; the io thread takes them.
  mutable TMutex sendLock_;
  std::deque<TOutgoing> queue_ GUARDED_BY(sendLock_);
  std::size_t queuedBytes_ GUARDED_BY(sendLock_) = 0;
  std::uint64_t sentCount_ GUARDED_BY(sendLock_) = 0;  // messages queued so far
  bool sendClosed_ GUARDED_BY(sendLock_) = false;

  // Written once by the io thread, read by the GUI thread's decision.
  mutable TMutex infoLock_;
  std::string origin_ GUARDED_BY(infoLock_);
  std::string requestPath_ GUARDED_BY(infoLock_);

  std::thread thread_;
};

}  // namespace kestrane
