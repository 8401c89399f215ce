// A scanner driver's reader thread asks for asynchronous cancellation and is ended with pthread_cancel.
// Asked through the dynamic linker, as a driver libsane loaded asks, it gets deferred cancellation, and
// a cancelled reader still ends at its next cancellation point.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrane {
namespace {

using TSetCancelType = int (*)(int, int*);

TSetCancelType DriversSetCancelType() {
  return reinterpret_cast<TSetCancelType>(::dlsym(RTLD_DEFAULT, "pthread_setcanceltype"));
}

void* AsynchronousReader(void* kind) {
  int old = 0;
  DriversSetCancelType()(PTHREAD_CANCEL_ASYNCHRONOUS, &old);
  DriversSetCancelType()(PTHREAD_CANCEL_ASYNCHRONOUS, static_cast<int*>(kind));
  for (;;) ::pause();  // a cancellation point, as a reader's wait for its device is
}

TEST(ReaderThreads, AskingForAsynchronousCancellationGetsDeferredAndStillEnds) {
  ASSERT_NE(DriversSetCancelType(), nullptr);
  int kind = -1;
  pthread_t reader{};
  ASSERT_EQ(::pthread_create(&reader, nullptr, &AsynchronousReader, &kind), 0);
  ASSERT_EQ(::pthread_cancel(reader), 0);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(reader, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // Asked for while the cancel was pending, asynchronous cancellation would have ended it at once.
  EXPECT_EQ(kind, PTHREAD_CANCEL_DEFERRED);
}

}  // namespace
}  // namespace kestrane
