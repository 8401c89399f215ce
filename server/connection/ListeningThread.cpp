#include "server/connection/ListeningThread.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/HTTPClient.h"
#include "server/connection/BusyAnswer.h"
#include "server/connection/PeerCredentials.h"
#include "server/connection/TlsContext.h"

namespace kestrane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kAnyPortAttempts = 16;
// Refused connections answered at once; past that a refused one is closed unanswered.
constexpr std::size_t kMaxBusyAnswers = 64;
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::size_t kMinSilentLimit = 16;
// How often an agent that is not on the configured port looks at who is, and how long a registration
// may take: an agent that goes away is replaced, and its successor told, within a few seconds.
constexpr auto kRegistrationCheck = std::chrono::milliseconds(1000);
constexpr auto kRegistrationTimeout = std::chrono::milliseconds(3000);
// Handshakes under way at most: a sixteenth of the descriptors (each connection takes four), within
// these bounds; one peer may have half of them. A page's handshake on loopback takes milliseconds, so
// few are ever under way at once; more would only let a flood take cores from the pages already there.
constexpr std::size_t kMinHandshakes = 8;
constexpr std::size_t kMaxHandshakes = 32;
// How long a handshake has at least before a newcomer may end it: a page's on loopback takes a few
// milliseconds, tens while a thousand pages open at once.
constexpr auto kHandshakeGrace = std::chrono::milliseconds(250);
// Sockets taken from the port's queue in one go at most, so that the loop's other work (the kept
// sockets' first bytes and time-outs) waits for a few milliseconds at most.
constexpr std::size_t kDrainAtMost = 1024;

bool IsDescriptorShortage(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category() && error.category() != boost::system::generic_category())
    return false;
  const int value = error.value();
  return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

std::optional<uid_t> PasswordDatabaseUid(const std::string& user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->pw_uid;
}

// Who holds a socket, for the bounds per peer: its local account, when the kernel names the owner of
// that one socket, else its address.
std::string PeerOwner(const tcp::endpoint& peer, const tcp::endpoint& local) {
  if (const auto uid = LoopbackPeerUidFromKernel(peer, local)) return "uid " + std::to_string(*uid);
  return peer.address().to_string();
}

}  // namespace

THTTPSServerListeningThread::THTTPSServerListeningThread(TServerOptions options)
    : options_(std::move(options)), textBudget_(options_.Limits.MaxTextTotal),
      replyBudget_(options_.Limits.MaxQueuedTotal),
      silent_(std::chrono::seconds(options_.Limits.HandshakeSeconds), kAcceptBackOff,
              [this](TSilentSockets::TSilent& silent) { return StartConnection(silent); }, &PeerOwner) {
  if (!options_.UserId) options_.UserId = &PasswordDatabaseUid;
  // Each socket kept takes a descriptor, and its connection three more when it starts: a quarter of the
  // descriptors at most are kept, so that the ones kept can still start.
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    silentLimit_ = std::max<std::size_t>(kMinSilentLimit, descriptors.rlim_cur / 4);
    handshakeLimit_ = std::clamp<std::size_t>(descriptors.rlim_cur / 16, kMinHandshakes, kMaxHandshakes);
  }
  peerHandshakeLimit_ = handshakeLimit_ / 2;
  if (options_.Bridge == nullptr) throw Exception("The server needs the GUI bridge");
  if (options_.UseSSL) {
    if (!options_.ServerCertificate && !options_.MakeServerCertificate)
      throw Exception("The server needs its certificate for TLS");
    if (options_.ServerCertificate) tls_ = MakeServerTlsContext(*options_.ServerCertificate);
  }
}

THTTPSServerListeningThread::~THTTPSServerListeningThread() {
  // Accepting stops first, so that no connection is added while they are ended.
  Terminate();
  if (thread_.joinable()) thread_.join();
  registrationWatch_.reset();  // it posts to the listener's loop, which is no longer run
  {
    TMutexLock guard(connectionsLock_);
    for (auto& connection : connections_) connection->Terminate();
    guard.Wait(connectionsChanged_, [this]() REQUIRES(connectionsLock_) { return connections_.empty(); });
  }
  Reap();
}

void THTTPSServerListeningThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void THTTPSServerListeningThread::Terminate() {
  terminated_ = true;
  io_.stop();
}

void THTTPSServerListeningThread::GoAway(std::chrono::milliseconds bound) {
  Terminate();
  TMutexLock guard(connectionsLock_);
  for (auto& connection : connections_) connection->GoAway();
  guard.WaitFor(connectionsChanged_, bound, [this]() REQUIRES(connectionsLock_) { return connections_.empty(); });
}

std::size_t THTTPSServerListeningThread::ConnectionCount() const {
  TMutexLock guard(connectionsLock_);
  return connections_.size() + silent_.Count();
}

void THTTPSServerListeningThread::ReportError(const std::string& text) {
  if (!OnError || text.empty()) return;
  options_.Bridge->Post([report = OnError, text] { report(text); });
}

void THTTPSServerListeningThread::ReportStatus(TServerStatus status) {
  status_ = status;
  if (!OnStatus) return;
  options_.Bridge->Post([report = OnStatus, status] { report(status); });
}

bool THTTPSServerListeningThread::Bind(std::uint16_t port, boost::system::error_code& error) {
  acceptors_.clear();
  if (!BindEach(port, acceptors_, error)) return false;
  boundPort_ = port != 0 ? port : acceptors_.front()->local_endpoint(error).port();
  return true;
}

bool THTTPSServerListeningThread::BindEach(std::uint16_t port, std::vector<std::unique_ptr<tcp::acceptor>>& bound,
                                           boost::system::error_code& error) {
  std::vector<std::unique_ptr<tcp::acceptor>> made;
  for (const auto& text : options_.Addresses) {
    const auto address = asio::ip::make_address(text, error);
    if (error) return false;
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol(), error);
    if (error) {
      // A machine without IPv6 still serves the IPv4 loopback.
      if (address.is_v6() && !made.empty()) continue;
      return false;
    }
    // SO_REUSEADDR lets a restarted agent bind while old connections sit in TIME_WAIT; it never lets
    // two listeners share the port (SO_REUSEPORT would).
    acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), error);
    acceptor->bind(endpoint, error);
    if (error == boost::system::errc::address_not_available && address.is_v6() && !made.empty()) {
      error.clear();
      continue;
    }
    if (error) return false;
    if (port == 0) port = acceptor->local_endpoint().port();
    made.push_back(std::move(acceptor));
  }
  if (made.empty()) return false;
  bound = std::move(made);
  return true;
}

bool THTTPSServerListeningThread::BindAnyPort() {
  // Port 0 picks a free port for the first address; the others may have it taken, so try again.
  for (int attempt = 0; attempt < kAnyPortAttempts; ++attempt) {
    boost::system::error_code error;
    if (Bind(0, error)) return true;
    if (error != asio::error::address_in_use) return false;
  }
  return false;
}

bool THTTPSServerListeningThread::Listen() {
  for (auto& acceptor : acceptors_) {
    boost::system::error_code error;
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (!error) acceptor->non_blocking(true, error);  // for DrainQueue
    if (error) return false;
  }
  return true;
}

void THTTPSServerListeningThread::Execute() {
  try {
    ReportStatus(ssWaitingPort);
    boost::system::error_code error;
    if (!Bind(options_.Port, error)) {
      ReportError(kErrBindDefaultPort);
      if (!BindAnyPort()) {
        ReportError(kErrBindAnyPort);
        terminated_ = true;
        return;
      }
    }
    if (!Listen()) {
      ReportError(kErrListen);
      terminated_ = true;
      acceptors_.clear();
      return;
    }
    if (BoundPort() == options_.Port) {
      holdsDefault_ = true;
      SetInstancePort(options_.UserName, options_.Port);
    }
    ReportStatus(ssListening);
    if (!MakeTls()) {
      terminated_ = true;
      acceptors_.clear();
      return;
    }
    if (!holdsDefault_ && options_.Port != 0 && !terminated_) {
      registrationWatch_.emplace(options_.Port, kRegistrationCheck,
                                 TRegistrationActions{[this](std::stop_token stop) { return RegisterInstance(stop); },
                                                      [this] { asio::post(io_, [this] { TakeDefaultPort(); }); },
                                                      [this] { return holdsDefault_.load(); }});
    }
    for (auto& acceptor : acceptors_) Accept(*acceptor);
    if (!terminated_) io_.run();
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
  silent_.CloseAll();
  acceptors_.clear();
}

bool THTTPSServerListeningThread::MakeTls() {
  if (!options_.UseSSL || tls_) return true;
  try {
    const auto certificate = options_.MakeServerCertificate();
    if (!certificate) throw Exception("The server needs its certificate for TLS");
    tls_ = MakeServerTlsContext(*certificate);
    return true;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return false;
  }
}

void THTTPSServerListeningThread::Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](boost::system::error_code error, tcp::socket socket) {
    Reap();
    if (terminated_) return;
    if (IsDescriptorShortage(error)) return BackOff(acceptor);
    if (!error) {
      // A page that connects behind a flood of handshakes begun and never finished must not wait for
      // each of them to start (a thread and a server key operation apiece) before its own: the whole
      // queue is taken in first, and the last to come start first.
      draining_ = true;
      Admit(std::move(socket));
      DrainQueue(acceptor);
      draining_ = false;
      StartWaiting();
    }
    if (MustWait()) return BackOff(acceptor);
    Accept(acceptor);
  });
}

void THTTPSServerListeningThread::DrainQueue(tcp::acceptor& acceptor) {
  for (std::size_t taken = 0; taken < kDrainAtMost && !terminated_ && !MustWait(); ++taken) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor.accept(socket, error);
    // The queue is empty, or what went wrong the next asynchronous accept meets again.
    if (error) return;
    Admit(std::move(socket));
  }
}

void THTTPSServerListeningThread::StartWaiting() {
  startPosted_ = false;
  while (const TSilentSockets::TSilent* next = silent_.NewestWaiting()) {
    if (terminated_ || silent_.HandOn(*next) || silent_.Starved()) return;
  }
}

void THTTPSServerListeningThread::StartWaitingAt(std::chrono::steady_clock::time_point when) {
  if (!startTimer_) startTimer_.emplace(io_);
  const auto now = std::chrono::steady_clock::now();
  if (startTimer_->expiry() > now && startTimer_->expiry() <= when) return;
  startTimer_->expires_at(when);
  startTimer_->async_wait([this](const boost::system::error_code& error) {
    if (!error) StartWaiting();
  });
}

void THTTPSServerListeningThread::PostStartWaiting() {
  if (!startPosted_.exchange(true)) asio::post(io_, [this] { StartWaiting(); });
}

void THTTPSServerListeningThread::BackOff(tcp::acceptor& acceptor) {
  // Connections wait in the kernel's queue until descriptors are free again, rather than the loop
  // spinning on a queue it cannot take from.
  NoteShortage();
  auto timer = std::make_shared<asio::steady_timer>(io_, kAcceptBackOff);
  timer->async_wait([this, &acceptor, timer](const boost::system::error_code& error) {
    if (error || terminated_) return;
    if (MustWait()) return BackOff(acceptor);
    Accept(acceptor);
  });
}

bool THTTPSServerListeningThread::MustWait() const { return silent_.Starved(); }

void THTTPSServerListeningThread::NoteShortage() {
  if (std::exchange(shortageNoted_, true)) return;
  ReportError("Connections wait: the agent has no descriptor left for another one");
}

void THTTPSServerListeningThread::Admit(tcp::socket socket) {
  bool full = false;
  {
    TMutexLock guard(connectionsLock_);
    full = LiveConnections() >= options_.Limits.MaxConnections && !EndIdleConnection();
  }
  if (full) return RefuseBusy(std::move(socket));
  busyNoted_ = false;
  if (silent_.Count() >= silentLimit_) MakeSilentRoom();
  silent_.Park(std::move(socket), ++accepted_);
}

void THTTPSServerListeningThread::MakeSilentRoom() {
  // Sockets merely left open must never keep a page out: waiting for their handshake time to pass
  // would hold every new page that long, and sockets opened again at once would hold them for good.
  const std::string* busiest = silent_.Busiest();
  if (busiest == nullptr) return;
  silent_.Close(*silent_.OldestOf(*busiest));
  if (!std::exchange(silentRoomNoted_, true))
    ReportError("Sockets that said nothing were closed to make room for new pages: too many were open");
}

TSilentSockets::TTaken THTTPSServerListeningThread::StartConnection(TSilentSockets::TSilent& silent) {
  using TTaken = TSilentSockets::TTaken;
  if (draining_) return TTaken::Later;
  auto& socket = silent.socket;
  try {
    TMutexLock guard(connectionsLock_);
    if (!MakeHandshakeRoom(silent.owner, silent.serial)) return TTaken::Later;
    // A connection that cannot be started is destroyed here, and the socket with it.
    auto connection = std::make_unique<THTTPSServerThread>(*this, socket, silent.peer, silent.local, tls_);
    connection->Serial = silent.serial;
    connection->Start();
    connections_.push_back(std::move(connection));
    handshakeOwners_.emplace(silent.serial, THandshakeOwner{silent.owner, std::chrono::steady_clock::now()});
    silent_.Forget(silent);
  } catch (const boost::system::system_error& failure) {
    // No descriptor for the connection's own event loop: the socket is still ours and is tried again.
    if (IsDescriptorShortage(failure.code()) && socket.is_open()) {
      NoteShortage();
      return TTaken::Retry;
    }
    ReportError(failure.what());
    return TTaken::Taken;
  } catch (const std::exception& failure) {
    ReportError(failure.what());
    return TTaken::Taken;
  }
  shortageNoted_ = false;
  return TTaken::Taken;
}

std::size_t THTTPSServerListeningThread::LiveConnections() const {
  return silent_.Count() + static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& connection) {
           return !connection->Ending();
         }));
}

THTTPSServerListeningThread::THandshakes THTTPSServerListeningThread::Handshakes() {
  // Handshakes under way are few (they are bounded), so counting them afresh is cheap; the connections
  // past theirs are only looked at, never asked about.
  THandshakes handshakes;
  std::unordered_map<std::uint64_t, THandshakeOwner> owners;
  for (const auto& connection : connections_) {
    if (connection->PastHandshake() || connection->Ending()) continue;
    const auto known = handshakeOwners_.find(connection->Serial);
    if (known == handshakeOwners_.end()) continue;
    auto& peer = handshakes.byPeer[known->second.owner];
    if (peer.count++ == 0 || connection->Serial < peer.oldest->Serial) {
      peer.oldest = connection.get();
      peer.oldestBegun = known->second.begun;
    }
    ++handshakes.total;
    owners.insert(handshakeOwners_.extract(known));
  }
  handshakeOwners_.swap(owners);
  return handshakes;
}

bool THTTPSServerListeningThread::EndIdleConnection() {
  // A connection that has sent no request yet may be a socket merely left open; the peer holding the
  // most of them gives up its oldest, so no local user's (or address's) idle sockets keep another's
  // pages out. Sockets that have said nothing yet count as idle as well.
  const THandshakes handshakes = Handshakes();
  std::string most;
  std::size_t mostCount = 0;
  if (const std::string* busiest = silent_.Busiest()) {
    const auto shaking = handshakes.byPeer.find(*busiest);
    most = *busiest;
    mostCount = silent_.CountOf(most) + (shaking != handshakes.byPeer.end() ? shaking->second.count : 0);
  }
  for (const auto& [owner, peer] : handshakes.byPeer) {
    const std::size_t count = peer.count + silent_.CountOf(owner);
    if (count > mostCount) {
      most = owner;
      mostCount = count;
    }
  }
  if (mostCount == 0) return false;
  const TSilentSockets::TSilent* silent = silent_.OldestOf(most);
  const auto shaking = handshakes.byPeer.find(most);
  THTTPSServerThread* connection = shaking != handshakes.byPeer.end() ? shaking->second.oldest : nullptr;
  if (silent != nullptr && (connection == nullptr || silent->serial < connection->Serial))
    silent_.Close(*silent);
  else
    connection->Terminate();
  return true;
}

bool THTTPSServerListeningThread::MakeHandshakeRoom(const std::string& owner, std::uint64_t serial) {
  // A socket that speaks starts its handshake at once, so a page's is never queued behind others; the
  // ones that never finish are bounded instead, the oldest giving way, so that they hold neither
  // threads nor descriptors without end. One that came later than every handshake it could end takes
  // no slot from them: the last to come go first, and a page that just came is the last.
  const THandshakes handshakes = Handshakes();
  const THandshakes::TPeer* end = nullptr;
  if (const auto own = handshakes.byPeer.find(owner);
      own != handshakes.byPeer.end() && own->second.count >= peerHandshakeLimit_) {
    end = &own->second;
  } else if (handshakes.total >= handshakeLimit_) {
    const auto most = std::max_element(handshakes.byPeer.begin(), handshakes.byPeer.end(), [](const auto& a, const auto& b) {
      return a.second.count < b.second.count;
    });
    end = &most->second;
  }
  if (end == nullptr) {
    // The burst is over once few are under way and none waits its turn.
    if (handshakes.total < handshakeLimit_ / 2 && silent_.NewestWaiting() == nullptr) handshakeRoomNoted_ = false;
    return true;
  }
  if (end->oldest->Serial > serial) return false;
  // Pages opening together fill the slots for a moment; only a handshake that has had a page's time
  // gives way, or they would end each other's.
  if (const auto due = end->oldestBegun + kHandshakeGrace; std::chrono::steady_clock::now() < due) {
    StartWaitingAt(due);
    return false;
  }
  end->oldest->Terminate();
  if (!std::exchange(handshakeRoomNoted_, true))
    ReportError("Handshakes that did not finish were ended to make room for new pages: too many were under way");
  return true;
}

void THTTPSServerListeningThread::RefuseBusy(tcp::socket socket) {
  // One note per burst: the next connection that finds room starts a new one.
  if (!busyNoted_) {
    busyNoted_ = true;
    ReportError(fmt::format("A connection was refused: {} pages are connected already", options_.Limits.MaxConnections));
  }
  if (busyAnswers_ >= kMaxBusyAnswers) return;  // the socket closes as it goes
  ++busyAnswers_;
  AnswerBusy(std::move(socket), tls_.get(), options_.Limits.HandshakeSeconds, [this] { --busyAnswers_; });
}

bool THTTPSServerListeningThread::RegisterInstance(std::stop_token stop) {
  THTTPClientOptions client;
  client.TrustedCAPem = options_.TrustedCAPem;
  client.Headers.push_back(std::string(kRegistrationHeader) + ": 1");
  // A holder that does not answer soon is asked again at the next look.
  client.ConnectTimeout = client.IdleTimeout = kRegistrationTimeout;
  client.TotalTimeout = kRegistrationTimeout;
  client.Stop = std::move(stop);
  const std::string base = fmt::format("{}://localhost:{}", options_.UseSSL ? "https" : "http", options_.Port);
  std::int32_t status = 0;
  try {
    status = HTTPClient(std::move(client)).Get(base, RegistrationQuery(options_.UserName, BoundPort()), nullptr);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the holder may be gone; the next look finds out
  }
  registered_ = status == 204;
  return registered_;
}

void THTTPSServerListeningThread::TakeDefaultPort() {
  if (terminated_ || holdsDefault_) return;
  std::vector<std::unique_ptr<tcp::acceptor>> taken;
  boost::system::error_code error;
  // Another agent may take it in the same moment: the one whose listen fails lets go of it all.
  if (!BindEach(options_.Port, taken, error)) return;
  for (auto& acceptor : taken) {
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (!error) acceptor->non_blocking(true, error);  // for DrainQueue
    if (error) return;
  }
  for (auto& acceptor : taken) {
    Accept(*acceptor);
    acceptors_.push_back(std::move(acceptor));
  }
  // The other agents find the port held by new listeners and register here.
  SetInstancePort(options_.UserName, options_.Port);
  holdsDefault_ = true;
}

bool THTTPSServerListeningThread::ReceiveRegistration(const TRegistration& registration, const tcp::endpoint& peer,
                                                      const tcp::endpoint& local) {
  // Only the user's own agent may say where that user's instance listens.
  const auto peerUid = LoopbackPeerUidOfSocket(peer, local);
  const auto claimedUid = options_.UserId(registration.user);
  if (!peerUid || !claimedUid || *peerUid != *claimedUid) return false;
  SetInstancePort(registration.user, registration.port);
  return true;
}

namespace {
constexpr std::size_t kTrimBelowConnections = 8;
constexpr auto kIdleBeforeTrim = std::chrono::seconds(2);
}  // namespace

void THTTPSServerListeningThread::ConnectionEnded(THTTPSServerThread& connection) {
  bool post = false;
  {
    TMutexLock guard(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() != &connection) continue;
      finished_.splice(finished_.end(), connections_, it);
      break;
    }
    post = !std::exchange(reapPosted_, true);
  }
  connectionsChanged_.notify_all();
  // The listener joins it soon rather than at the next accept, so a page that left costs nothing.
  if (post) asio::post(io_, [this] { Reap(); });
  PostStartWaiting();  // a handshake slot it held may be free
}

void THTTPSServerListeningThread::Reap() {
  std::list<std::unique_ptr<THTTPSServerThread>> done;
  std::size_t open = 0;
  {
    TMutexLock guard(connectionsLock_);
    done.swap(finished_);
    reapPosted_ = false;
    open = connections_.size();
  }
  if (done.empty()) return;
  done.clear();  // each destructor joins a thread that has finished its work
  // What the pages' messages and threads took goes back to the system, not only to the allocator. A
  // trim gives back every free range of every arena with a madvise of its own, each making every core
  // flush its TLB: while many pages are open it costs far more than it frees (their memory is soon used
  // again), so it waits until few are left.
  if (open <= kTrimBelowConnections)
    ::malloc_trim(0);
  else
    TrimWhenIdle();
}

void THTTPSServerListeningThread::TrimWhenIdle() {
  // Each page that leaves puts the trim off again, so a thousand leaving cost one trim, after them.
  if (terminated_) return;
  if (!idleTrim_) idleTrim_.emplace(io_);
  idleTrim_->expires_after(kIdleBeforeTrim);
  idleTrim_->async_wait([](const boost::system::error_code& error) {
    if (!error) ::malloc_trim(0);
  });
}

}  // namespace kestrane
