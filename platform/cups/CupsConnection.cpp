#include "platform/cups/CupsConnection.h"

#include <cups/cups.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/cups/SpoolerError.h"

namespace kestrane {

namespace {

// The agent runs unattended: a queue that wants a password fails instead of blocking on a prompt.
const char* NeverPrompt(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// A stalled server ends the request instead of hanging the caller.
int GiveUpOnTimeout(http_t*, void*) { return 0; }

}  // namespace

TCupsConnection::TCupsConnection() { Open(); }

TCupsConnection::~TCupsConnection() { Close(); }

void TCupsConnection::Open() {
  // The callback is per thread in libcups; setting it on every connection covers every thread we use.
  cupsSetPasswordCB2(NeverPrompt, nullptr);
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                       static_cast<int>(ConnectTimeout.count()), nullptr);
  if (!http_) RaiseLastSpoolerError("Unable to connect to the print spooler");
  SetIoTimeout(http_);
}

void TCupsConnection::SetIoTimeout(http_t* http) { httpSetTimeout(http, IoTimeoutSeconds, GiveUpOnTimeout, nullptr); }

void TCupsConnection::Close() {
  if (http_) httpClose(http_);
  http_ = nullptr;
}

void TCupsConnection::Reconnect() {
  Close();
  Open();
}

bool TCupsConnection::PeerClosed() const {
  const int fd = httpGetFd(http_);
  if (fd < 0) return true;
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0) return false;
  if (entry.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  // Readable with nothing asked for means end of stream; data would be a protocol error anyway.
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace kestrane
