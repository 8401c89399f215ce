// libv4l2, opened on the first camera: it brings its converters and libjpeg with it.

#include <fcntl.h>
#include <libv4l2.h>

#include <cstdarg>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kV4l2("libv4l2.so.0", "Cameras");

}  // namespace

KESTRANE_LAZY_IMPORT(kV4l2, int, v4l2_close, (int fd), (fd))
KESTRANE_LAZY_IMPORT(kV4l2, ssize_t, v4l2_read, (int fd, void* buffer, size_t size), (fd, buffer, size))

// The variable arguments are those of open(2) and ioctl(2): a mode only with O_CREAT, and one address.
extern "C" int v4l2_open(const char* file, int flags, ...) {
  static const auto real = kV4l2.Resolve<int (*)(const char*, int, ...)>("v4l2_open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return real(file, flags, mode);
}

extern "C" int v4l2_ioctl(int fd, unsigned long int request, ...) {
  static const auto real = kV4l2.Resolve<int (*)(int, unsigned long int, ...)>("v4l2_ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return real(fd, request, argument);
}
