#pragma once
// Owns one file descriptor and closes it.

#include <unistd.h>

#include <utility>

namespace kestrane {

class TUniqueFd {
 public:
  explicit TUniqueFd(int fd = -1) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's result, for writes whose last error only close may tell.
  int Close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }
  void Reset() { Close(); }

 private:
  int fd_;
};

}  // namespace kestrane
