// A file descriptor with one owner, closed when the owner goes; movable, on
// the model of wil's unique_any: put() for out-parameters, release() where
// ownership passes on.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace ardo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes what it held. errno is kept, so that a function can return an
  // invalid descriptor with errno saying why while its others close.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // For a call that writes a descriptor: closes what it held first.
  int* put() {
    reset();
    return &fd_;
  }

 private:
  int fd_ = -1;
};

}  // namespace ardo
