// Scoped key storage handles, after wil's unique_ncrypt_prov and
// unique_ncrypt_key: one owner, movable, released once and only when held.
#pragma once

#include "platform/cng.h"

template <typename Tag>
class UniqueNcryptHandle {
 public:
  UniqueNcryptHandle() = default;
  explicit UniqueNcryptHandle(NCRYPT_HANDLE handle) : handle_(handle) {}
  ~UniqueNcryptHandle() { reset(); }
  UniqueNcryptHandle(const UniqueNcryptHandle&) = delete;
  UniqueNcryptHandle& operator=(const UniqueNcryptHandle&) = delete;
  UniqueNcryptHandle(UniqueNcryptHandle&& other) noexcept : handle_(other.release()) {}
  UniqueNcryptHandle& operator=(UniqueNcryptHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  NCRYPT_HANDLE get() const { return handle_; }

  // For an out-parameter: releases what is held, then lends the slot.
  NCRYPT_HANDLE* put() {
    reset();
    return &handle_;
  }

  // Gives the handle up without releasing it, for a call that takes it over.
  [[nodiscard]] NCRYPT_HANDLE release() {
    const NCRYPT_HANDLE handle = handle_;
    handle_ = 0;
    return handle;
  }

  void reset(NCRYPT_HANDLE handle = 0) {
    if (handle_ != 0) (void)NCryptFreeObject(handle_);
    handle_ = handle;
  }

 private:
  NCRYPT_HANDLE handle_ = 0;
};

using UniqueProvider = UniqueNcryptHandle<struct ProviderTag>;
using UniqueKey = UniqueNcryptHandle<struct KeyTag>;
