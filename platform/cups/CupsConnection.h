#pragma once
// One libcups connection to the spooler. Every printer object and every thread owns its own: libcups
// connections are not safe to share, and a blocked request on one must not stall another.

#include <chrono>
#include <string>

#include "platform/cups/SocketDeadline.h"

typedef struct _http_s http_t;

namespace kestrane {

class TCupsConnection {
 public:
  // Connects to the server libcups is configured for (CUPS_SERVER, client.conf, the local socket).
  TCupsConnection();
  ~TCupsConnection();
  TCupsConnection(const TCupsConnection&) = delete;
  TCupsConnection& operator=(const TCupsConnection&) = delete;

  http_t* Http() const { return http_; }
  // What ends an exchange on this connection at its deadline, even inside libcups.
  TSocketDeadline& Deadline() { return deadline_; }
  // Drops the connection and opens a new one; used after an interrupted upload or a lost server.
  void Reconnect();
  // True when the server has closed its side while we sent nothing (restart, idle time-out).
  bool PeerClosed() const;

  // Gives `http` the connection's own time-out again: a stalled server ends the request instead of hanging
  // the caller.
  static void SetIoTimeout(http_t* http);

  static constexpr std::chrono::milliseconds ConnectTimeout{10000};
  static constexpr double IoTimeoutSeconds = 30.0;

 private:
  void Open();
  void Close();
  http_t* http_ = nullptr;
  TSocketDeadline deadline_;
};

}  // namespace kestrane
