#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/cups/SocketDeadline.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

struct TSocketPair {
  int ends[2] = {-1, -1};
  TSocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~TSocketPair() {
    for (const int end : ends)
      if (end >= 0) close(end);
  }
  // Whether the far end reads the end of the stream within `bound`: the near end was shut down.
  bool FarEndSeesTheEnd(std::chrono::milliseconds bound) const {
    pollfd entry{ends[1], POLLIN, 0};
    char byte;
    return poll(&entry, 1, static_cast<int>(bound.count())) == 1 && recv(ends[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  bool Carries() const {
    char byte = 'k';
    return send(ends[1], &byte, 1, MSG_NOSIGNAL) == 1 && recv(ends[0], &byte, 1, MSG_DONTWAIT) == 1 && byte == 'k';
  }
};

// The socket is ended at the deadline even once its first number is closed and given to another socket,
// which goes on untouched, as libcups' reconnect and another thread's open would have it.
TEST(SocketDeadline, EndsTheSocketWatchedAndNotTheNextOneOfItsNumber) {
  TSocketDeadline deadline;
  deadline.Arm(std::chrono::steady_clock::now() + 200ms);
  TSocketPair watched;
  deadline.Watch(watched.ends[0]);
  const int number = watched.ends[0];
  close(watched.ends[0]);
  watched.ends[0] = -1;
  TSocketPair next;
  if (next.ends[0] != number) {
    ASSERT_EQ(dup2(next.ends[0], number), number);
    close(next.ends[0]);
    next.ends[0] = number;
  }

  EXPECT_TRUE(watched.FarEndSeesTheEnd(10s));
  EXPECT_TRUE(deadline.Stop()) << "the deadline ended the socket watched";
  EXPECT_TRUE(next.Carries());
}

// Stopped before its deadline, it leaves the socket as it was: the connection serves the next request.
TEST(SocketDeadline, StoppedInTimeEndsNothing) {
  TSocketPair pair;
  {
    TSocketDeadline deadline;
    deadline.Arm(std::chrono::steady_clock::now() + 10s);
    deadline.Watch(pair.ends[0]);
    EXPECT_FALSE(deadline.Stop());
  }
  EXPECT_TRUE(pair.Carries());
}

// A socket watched past the deadline is ended at once. Each exchange on a connection has its own deadline:
// one past it does not leave the next one ended, nor does one stopped in time end the next one early.
TEST(SocketDeadline, EachExchangeEndsAtItsOwnDeadline) {
  TSocketDeadline deadline;
  deadline.Arm(std::chrono::steady_clock::now());
  TSocketPair late;
  deadline.Watch(late.ends[0]);
  ASSERT_TRUE(late.FarEndSeesTheEnd(10s));
  EXPECT_TRUE(deadline.Stop());

  deadline.Arm(std::chrono::steady_clock::now() + 100ms);
  EXPECT_FALSE(deadline.Stop());
  const auto armed = std::chrono::steady_clock::now();
  deadline.Arm(armed + 400ms);
  TSocketPair next;
  deadline.Watch(next.ends[0]);
  ASSERT_TRUE(next.FarEndSeesTheEnd(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - armed, 400ms) << "ended at an earlier exchange's deadline";
  EXPECT_TRUE(deadline.Stop());
}

}  // namespace
}  // namespace kestrane
