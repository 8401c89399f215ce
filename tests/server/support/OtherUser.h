#pragma once
// Sockets the calling thread creates while the object lives belong to another uid, as a second local
// user's would: the kernel records the creator's file-system uid, and that is what the server's peer
// check reads. Needs root (CAP_SETUID); Ok() says whether the switch took.

#include <sys/fsuid.h>
#include <sys/types.h>

namespace kestrane::test {

// A uid no account of the test machine has.
inline constexpr uid_t kOtherUid = 54321;

class TAsOtherUser {
 public:
  explicit TAsOtherUser(uid_t uid = kOtherUid) : before_(static_cast<uid_t>(::setfsuid(uid))) {
    ok_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
  }
  ~TAsOtherUser() { ::setfsuid(before_); }
  TAsOtherUser(const TAsOtherUser&) = delete;
  TAsOtherUser& operator=(const TAsOtherUser&) = delete;
  bool Ok() const { return ok_; }

 private:
  uid_t before_;
  bool ok_ = false;
};

}  // namespace kestrane::test
