#pragma once
// The listening server: binds the configured port on both loopback addresses (or, when that port is
// taken, any free port), gives every accepted connection a thread of its own once its peer has said
// something, keeps the running
// connections for an orderly shutdown, and keeps the registry of every user's instance on this machine.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/GuiBridge.h"
#include "core/Json.h"
#include "core/Mutex.h"
#include "platform/system/FreeSpace.h"
#include "server/certificates/Certificate.h"
#include "server/connection/ConnectionThread.h"
#include "server/connection/InstanceRegistry.h"
#include "server/connection/RegistrationWatch.h"
#include "server/connection/ServerEvents.h"
#include "server/connection/ByteBudget.h"
#include "server/connection/SilentSockets.h"

namespace kestrane {

inline constexpr const char* kErrBindDefaultPort = "Failed to bind socket to the default port. Try binding to another one.";
inline constexpr const char* kErrBindAnyPort = "Failed to bind socket to any port";
inline constexpr const char* kErrListen = "Failed to bind socket to the port";

struct TServerOptions {
  std::uint16_t Port = 0;
  bool UseSSL = true;
  std::shared_ptr<const TCertificate> ServerCertificate;  // with its private key; needed with UseSSL
  // Or else, with UseSSL, where it comes from: called on the listener's thread once the port is open (a
  // new server key takes a while), and accepting starts when it returns. A page that connects
  // meanwhile waits in the port's queue for its handshake. What it throws is reported, and the server
  // ends.
  std::function<std::shared_ptr<const TCertificate>()> MakeServerCertificate;
  std::string TrustedCAPem;  // our own CA, trusted for the registration with the instance on Port
  IGuiBridge* Bridge = nullptr;
  std::filesystem::path TempFolder;  // the private temp folder for message files
  // A binary message is refused rather than written past what its file system must keep free.
  std::int64_t MinFreeSpace = kMinFreeSpace;
  TFreeSpaceProbe FreeSpace;  // FreeBytes when not set
  std::string UserName;              // this user's name as the environment gives it
  std::vector<std::string> Addresses = {"127.0.0.1", "::1"};
  TConnectionLimits Limits;
  // The uid of a user name; by default from the password database.
  std::function<std::optional<uid_t>(const std::string& user)> UserId;
  // The only local user whose pages may connect; this process's user by default.
  uid_t OwnUid = ::getuid();
};

class THTTPSServerListeningThread {
 public:
  // Created suspended: set the events, then Start.
  explicit THTTPSServerListeningThread(TServerOptions options);
  // Stops accepting, ends every connection (and with it its dispatcher and handlers), then returns.
  // May run on the GUI thread: connections never wait for the GUI thread.
  ~THTTPSServerListeningThread();
  THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
  THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

  void Start();
  // Asks the thread to end without waiting for it.
  void Terminate();
  // The agent quits: accepting stops, every page is sent the close frame of an agent going away, and
  // this returns once every connection has ended or when `bound` has passed. Any thread but a
  // connection's.
  void GoAway(std::chrono::milliseconds bound) EXCLUDES(connectionsLock_);

  TServerErrorEvent OnError;
  TServerStatusEvent OnStatus;
  TAcceptOriginEvent OnAcceptOrigin;
  TScreenOriginEvent OnScreenOrigin;

  Json GetInstancesJSON() const { return instances_.GetInstancesJSON(); }
  void SetInstancePort(const std::string& user, std::int32_t port) { instances_.SetInstancePort(user, port); }

  std::uint16_t Port() const { return options_.Port; }
  // The port the listening sockets are bound to; 0 until bound.
  std::uint16_t BoundPort() const { return boundPort_.load(); }
  TServerStatus Status() const { return status_.load(); }
  // The last registration with the agent on the configured port was taken.
  bool Registered() const { return registered_.load(); }
  // This agent listens on the configured port: from the start, or since the one there went away.
  bool HoldsDefaultPort() const { return holdsDefault_.load(); }
  // Connections, and the accepted sockets that have not said anything yet.
  std::size_t ConnectionCount() const EXCLUDES(connectionsLock_);
  // Text bytes the connections hold for messages being read or handled.
  std::size_t HeldTextBytes() const { return textBudget_.Held(); }
  // Reply bytes the connections hold past their own share, waiting for slow pages.
  std::size_t HeldReplyBytes() const { return replyBudget_.Held(); }

  const TServerOptions& Options() const { return options_; }
  // Handshakes under way at most, in all and for one peer (a local account, or an unknown one's address).
  std::size_t HandshakeLimit() const { return handshakeLimit_; }
  std::size_t PeerHandshakeLimit() const { return peerHandshakeLimit_; }

 private:
  friend class THTTPSServerThread;
  template <class Stream>
  friend class TConnectionEngine;

  void Execute();
  bool Bind(std::uint16_t port, boost::system::error_code& error);
  // Binds `port` (0: a free one) on every address into `bound`; false, leaving none bound, on failure.
  bool BindEach(std::uint16_t port, std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>>& bound,
                boost::system::error_code& error);
  bool BindAnyPort();
  bool Listen();
  // The TLS context, when it was left to the listener's thread; false when it cannot be made.
  bool MakeTls();
  void Accept(boost::asio::ip::tcp::acceptor& acceptor);
  // No descriptor is left for another connection: accepting waits a little rather than spin.
  void BackOff(boost::asio::ip::tcp::acceptor& acceptor);
  // Keeps the socket until its peer speaks, or answers it busy.
  void Admit(boost::asio::ip::tcp::socket socket);
  // Takes in what else waits in the port's queue already, before any of it starts a handshake.
  void DrainQueue(boost::asio::ip::tcp::acceptor& acceptor);
  // The peer of a kept socket has spoken: the connection starts, or the socket waits for its turn
  // (while accepting takes in the port's queue, or no handshake may give way to it), or, for want of
  // descriptors, it is left as it is.
  TSilentSockets::TTaken StartConnection(TSilentSockets::TSilent& silent);
  // Hands the sockets that wait for their turn on, the last to come first, while there is room.
  void StartWaiting();
  // Any thread: a handshake has finished or a connection ended, so one that waits may start.
  void PostStartWaiting();
  void NoteShortage();
  // Accepting waits: a kept socket that spoke has no descriptors to start with.
  bool MustWait() const;
  // Connections still counted against the cap, silent sockets among them.
  std::size_t LiveConnections() const REQUIRES(connectionsLock_);
  // The connections whose handshake (TLS, the request, the upgrade) is under way, per peer.
  struct THandshakes {
    struct TPeer {
      std::size_t count = 0;
      THTTPSServerThread* oldest = nullptr;
      std::chrono::steady_clock::time_point oldestBegun;
    };
    std::size_t total = 0;
    std::unordered_map<std::string, TPeer> byPeer;
  };
  // Forgets the owners of connections past their handshake or gone, as it counts.
  THandshakes Handshakes() REQUIRES(connectionsLock_);
  // Ends one connection (or silent socket) that has not shown itself a page yet, to make room; false
  // when there is none.
  bool EndIdleConnection() REQUIRES(connectionsLock_);
  // Registers with the agent on the configured port; whether it took the registration.
  bool RegisterInstance(std::stop_token stop);
  // Nobody listens on the configured port any more: this agent takes it as well, on the listener's
  // thread, and serves the list of instances there.
  void TakeDefaultPort();
  // As many sockets are kept as the descriptors allow: the peer keeping the most gives up its oldest.
  void MakeSilentRoom();
  // A handshake of `owner`'s socket `serial` is to start: when that peer, or all peers together, have as
  // many under way as they may, the oldest of that peer's (or of the peer with the most) ends, when it
  // came before this one and has been under way longer than a page's takes. False when there is no
  // room: it waits for its turn (and StartWaiting runs again once that one has had its time).
  bool MakeHandshakeRoom(const std::string& owner, std::uint64_t serial) REQUIRES(connectionsLock_);
  // StartWaiting runs at `when`, or sooner if it was to already.
  void StartWaitingAt(std::chrono::steady_clock::time_point when);
  void ReportError(const std::string& text);
  void ReportStatus(TServerStatus status);
  void Reap() EXCLUDES(connectionsLock_);
  // Many pages are still open: what the ones that left took goes back once none has left for a while.
  void TrimWhenIdle();
  // A connection past the cap: answered 503 on the listener's own thread, then closed.
  void RefuseBusy(boost::asio::ip::tcp::socket socket);

  // Connection threads: a registration that passed the request checks; false when refused.
  bool ReceiveRegistration(const TRegistration& registration, const boost::asio::ip::tcp::endpoint& peer,
                           const boost::asio::ip::tcp::endpoint& local);
  void ConnectionEnded(THTTPSServerThread& connection) EXCLUDES(connectionsLock_);

  TServerOptions options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  TInstanceRegistry instances_;
  TByteBudget textBudget_;
  TByteBudget replyBudget_;
  // Refused connections still being answered 503, on io_; declared before it, as they live on it.
  std::size_t busyAnswers_ = 0;
  bool busyNoted_ = false;  // the event store has this burst of refusals
  bool shortageNoted_ = false;  // the event store has this run out of descriptors
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  TSilentSockets silent_;  // on io_, so after it
  std::optional<boost::asio::steady_timer> idleTrim_;  // on io_; the listener's thread alone
  std::uint64_t accepted_ = 0;  // sockets accepted so far, for their order
  std::size_t silentLimit_ = SIZE_MAX;  // silent sockets kept at most
  bool silentRoomNoted_ = false;  // the event store has this burst of silent sockets closed for room
  // Handshakes under way at most, in all and for one peer.
  std::size_t handshakeLimit_ = 32;
  std::size_t peerHandshakeLimit_ = 16;
  bool handshakeRoomNoted_ = false;  // the event store has this burst of handshakes ended for room
  bool draining_ = false;  // the port's queue is being taken in: sockets that spoke wait
  std::atomic<bool> startPosted_{false};  // a StartWaiting is posted and has not run
  std::optional<boost::asio::steady_timer> startTimer_;  // on io_; the listener's thread alone
  std::atomic<std::uint16_t> boundPort_{0};
  std::atomic<TServerStatus> status_{ssWaitingPort};
  std::atomic<bool> registered_{false};
  std::atomic<bool> holdsDefault_{false};
  // While this agent is not on the configured port; made on the listener's thread, ended after it.
  std::optional<TRegistrationWatch> registrationWatch_;
  std::atomic<bool> terminated_{false};

  // Only the listener owns its connections. One that ends moves itself to finished_ (on its own
  // thread, so it cannot join itself); the accept loop or the destructor joins and destroys it.
  mutable TMutex connectionsLock_;
  std::condition_variable connectionsChanged_;  // a connection ended
  std::list<std::unique_ptr<THTTPSServerThread>> connections_ GUARDED_BY(connectionsLock_);
  std::list<std::unique_ptr<THTTPSServerThread>> finished_ GUARDED_BY(connectionsLock_);
  // A reap is posted and has not started: the connections that end meanwhile wait for it, so a thousand
  // pages that leave together cost a few reaps and trims, not a thousand.
  bool reapPosted_ GUARDED_BY(connectionsLock_) = false;
  // Who holds each connection whose handshake may still be under way, and when it began, by its serial.
  struct THandshakeOwner {
    std::string owner;
    std::chrono::steady_clock::time_point begun;
  };
  std::unordered_map<std::uint64_t, THandshakeOwner> handshakeOwners_ GUARDED_BY(connectionsLock_);

  std::thread thread_;
};

}  // namespace kestrane
