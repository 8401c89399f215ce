#include "server/connection/TlsStream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/beast/core/error.hpp>
#include <cerrno>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

constexpr std::size_t kReadAheadBytes = 64 * 1024;

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE when the peer
// has gone; this one sends with MSG_NOSIGNAL, so a page that leaves mid-reply
// is an EPIPE like any other end, and with MSG_MORE while its stream says more
// follows. The rest is the socket BIO's own.
int SendNoSignal(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const auto* stream = static_cast<const TTlsStream*>(BIO_get_app_data(bio));
  const int flags = MSG_NOSIGNAL | (stream != nullptr && stream->MoreFollows() ? MSG_MORE : 0);
  const ssize_t sent = ::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size), flags);
  if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    const BIO_METHOD* plain = BIO_s_socket();
    BIO_METHOD* own = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kestrane socket");
    if (own == nullptr) return own;
    BIO_meth_set_write(own, &SendNoSignal);
    BIO_meth_set_read(own, BIO_meth_get_read(plain));
    BIO_meth_set_puts(own, BIO_meth_get_puts(plain));
    BIO_meth_set_ctrl(own, BIO_meth_get_ctrl(plain));
    BIO_meth_set_create(own, BIO_meth_get_create(plain));
    BIO_meth_set_destroy(own, BIO_meth_get_destroy(plain));
    return own;
  }();
  return method;
}

}  // namespace

TTlsStream::TTlsStream(socket_type socket, boost::asio::ssl::context& context)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {
  ssl_ = SSL_new(context.native_handle());
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl_);
    ERR_clear_error();
    throw Exception("Could not set up TLS for a connection");
  }
  BIO_set_fd(bio, socket_.native_handle(), BIO_NOCLOSE);
  BIO_set_app_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // A write OpenSSL could not finish is retried with the same bytes, which may
  // have been joined anew.
  SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A record is read with one call, not its header and then its body; what comes with it waits in
  // OpenSSL, where every read looks first (and SSL_has_pending sees it).
  SSL_set_read_ahead(ssl_, 1);
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

TTlsStream::~TTlsStream() {
  // The BIO does not own the descriptor; the socket closes it after OpenSSL is
  // gone.
  SSL_free(ssl_);
}

void TTlsStream::expires_after(std::chrono::steady_clock::duration limit) {
  expired_ = false;
  timer_.expires_after(limit);
  timer_.async_wait([this, alive = std::weak_ptr<char>(alive_)](const error_code& error) {
    if (error || alive.expired()) return;
    expired_ = true;
    close();
  });
}

void TTlsStream::expires_never() { timer_.cancel(); }

void TTlsStream::close() {
  closed_ = true;
  error_code ignored;
  socket_.close(ignored);
}

void TTlsStream::ReadAhead(bool on) noexcept {
  // Taken when OpenSSL next sets up its read buffer, which it does once the present one is empty.
  SSL_set_default_read_buffer_len(ssl_, on ? kReadAheadBytes : 0);
  // The read buffer stays while the message arrives: let go each time a read emptied it, it was taken
  // anew, fresh pages and all, for every 64 KB. Afterwards it goes at once if empty, else once emptied.
  const bool releases = (SSL_CTX_get_mode(SSL_get_SSL_CTX(ssl_)) & SSL_MODE_RELEASE_BUFFERS) != 0;
  if (!releases || on == keepsBuffers_) return;
  keepsBuffers_ = on;
  if (on) {
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    return;
  }
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_free_buffers(ssl_);  // nothing while either buffer holds bytes
}

void TTlsStream::StopTls() {
  SendCloseNotify();
  closed_ = true;
  error_code ignored;
  socket_.cancel(ignored);
}

void TTlsStream::SendCloseNotify() {
  if (closed_ || broken_ || SSL_is_init_finished(ssl_) != 1) return;
  ERR_clear_error();
  // What was held for the next write goes first, if the socket takes it now.
  if (!held_.empty()) {
    std::size_t ignored = 0;
    SSL_write_ex(ssl_, held_.data(), held_.size(), &ignored);
    held_.clear();
    heldSent_ = false;
    ERR_clear_error();
  }
  SSL_shutdown(ssl_);  // non-blocking: what does not fit in the socket now is given up
  ERR_clear_error();
}

TTlsStream::TAttempt TTlsStream::TryHandshake() {
  ERR_clear_error();
  errno = 0;
  const int result = SSL_do_handshake(ssl_);
  return Outcome(result, 0, errno);
}

TTlsStream::TAttempt TTlsStream::TryRead(boost::asio::mutable_buffer buffer) {
  if (buffer.size() == 0) return {};
  ERR_clear_error();
  errno = 0;
  std::size_t count = 0;
  const int result = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &count);
  auto attempt = Outcome(result, count, errno);
  // A read gives one record, a few KB as a page's browser writes them. What else has come already
  // fills the rest of the buffer in this same call rather than one operation (and one pass of the event
  // loop) per record; whatever stops it (no more bytes, the peer's end, a failure) is met again by the
  // next read, with the bytes so far delivered first.
  while (attempt.step == TStep::Done && !attempt.error && attempt.bytes < buffer.size()) {
    ERR_clear_error();
    errno = 0;
    count = 0;
    if (SSL_read_ex(ssl_, static_cast<char*>(buffer.data()) + attempt.bytes, buffer.size() - attempt.bytes, &count) != 1) {
      ERR_clear_error();
      break;
    }
    attempt.bytes += count;
  }
  // What this read took in may be what a write waits for (a key update, say).
  if (writerWaits_ == TStep::WantRead) {
    error_code ignored;
    socket_.cancel(ignored);
  }
  return attempt;
}

TTlsStream::TAttempt TTlsStream::TryWrite(boost::asio::const_buffer buffer) {
  if (buffer.size() == 0) return {};
  // A small piece with more right behind it waits here, and leaves in one record with what follows:
  // one encryption and one record for the page to open, not two.
  if (moreFollows_ && !heldSent_ && held_.size() + buffer.size() <= kJoinLimit) {
    held_.append(static_cast<const char*>(buffer.data()), buffer.size());
    return {TStep::Done, {}, buffer.size()};
  }
  if (!held_.empty() && !heldSent_) {
    held_.append(static_cast<const char*>(buffer.data()), buffer.size());
    heldSent_ = true;  // a retry of this write sends the same joined bytes again
  }
  const boost::asio::const_buffer out = heldSent_ ? boost::asio::buffer(held_) : buffer;
  ERR_clear_error();
  errno = 0;
  std::size_t count = 0;
  const int result = SSL_write_ex(ssl_, out.data(), out.size(), &count);
  auto attempt = Outcome(result, count, errno);
  if (heldSent_ && attempt.step == TStep::Done) {
    held_.clear();
    heldSent_ = false;
    if (!attempt.error) attempt.bytes = buffer.size();
  }
  // Should the write have read a record, its bytes now wait in OpenSSL, where
  // the socket's readiness no longer shows them to the waiting read.
  if (readerWaits_ != TStep::Done && SSL_has_pending(ssl_) == 1) {
    error_code ignored;
    socket_.cancel(ignored);
  }
  return attempt;
}

TTlsStream::TAttempt TTlsStream::Outcome(int result, std::size_t bytes, int systemError) {
  if (result > 0) return {TStep::Done, {}, bytes};
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return {TStep::WantRead, {}, 0};
    case SSL_ERROR_WANT_WRITE:
      return {TStep::WantWrite, {}, 0};
    case SSL_ERROR_ZERO_RETURN:
      return {TStep::Done, boost::asio::error::eof, 0};
    default:
      break;
  }
  broken_ = true;
  const unsigned long queued = ERR_get_error();
  ERR_clear_error();
  // The peer left without close_notify.
  if ((queued == 0 && systemError == 0) || ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return {TStep::Done, boost::asio::ssl::error::stream_truncated, 0};
  if (queued != 0)
    return {TStep::Done, error_code(static_cast<int>(queued), boost::asio::error::get_ssl_category()), 0};
  return {TStep::Done, error_code(systemError, boost::system::system_category()), 0};
}

TTlsStream::error_code TTlsStream::Ended(const error_code& error) const {
  if (expired_) return boost::beast::error::timeout;
  return error;
}

bool TTlsStream::WokenByOther(const error_code& error) const {
  return error == boost::asio::error::operation_aborted && !closed_;
}

void TTlsStream::BeginWait(TWaiter waiter, TStep step) {
  (waiter == TWaiter::Reader ? readerWaits_ : writerWaits_) = step;
}

void TTlsStream::EndWait(TWaiter waiter) { (waiter == TWaiter::Reader ? readerWaits_ : writerWaits_) = TStep::Done; }

void beast_close_socket(TTlsStream& stream) { stream.close(); }

void teardown(boost::beast::role_type role, TTlsStream& stream, boost::system::error_code& error) {
  stream.StopTls();
  boost::beast::websocket::teardown(role, stream.socket(), error);
}

}  // namespace kestrane
