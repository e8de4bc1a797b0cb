// Memory that held key material is wiped before it is given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ardo {

inline void Wipe(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const WipingAllocator<U>&) const {
    return false;
  }
};

// Bytes that may hold a secret. No small-buffer storage, so every byte lives
// in memory that the allocator wipes.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// How much of the stack below the caller WipeStackBelow wipes: more than the
// deepest frames of the libraries that work on secrets there (Nettle and
// libargon2 keep working values such as a nonce in stack buffers of their
// own; zxcvbn works on a new PIN in its frames).
constexpr size_t kStackWipeBytes = 16384;

// Wipes the stack below the caller, where a library's frames were.
__attribute__((noinline)) inline void WipeStackBelow() {
  unsigned char area[kStackWipeBytes];
  explicit_bzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Wipes a string's characters in place, for text that held a secret.
inline void WipeString(std::string& s) {
  Wipe(&s[0], s.size());
  s.clear();
}

}  // namespace ardo
