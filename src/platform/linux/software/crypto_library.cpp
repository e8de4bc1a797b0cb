#include "platform/linux/software/crypto_library.h"

#include <cstdlib>
#include <cstring>

#include "platform/linux/base/secret.h"
#include "platform/linux/base/shared_library.h"

namespace ardo {
namespace {

// A function's real name: its header's macro expanded, then made a string.
#define ARDO_SYMBOL_NAME(function) ARDO_SYMBOL_TEXT(function)
#define ARDO_SYMBOL_TEXT(function) #function
#define ARDO_RESOLVE(function) \
  resolved = resolved && ResolveSymbol(library, ARDO_SYMBOL_NAME(function), &table->function);

// Debian's sonames: the ABI that its security updates keep.
constexpr char kNettle[] = "libnettle.so.8";
constexpr char kGmp[] = "libgmp.so.10";
constexpr char kHogweed[] = "libhogweed.so.6";
constexpr char kArgon2[] = "libargon2.so.1";

bool Resolve(void* library, NettleLibrary* table) {
  bool resolved = library != nullptr;
  ARDO_NETTLE_FUNCTIONS(ARDO_RESOLVE)
  return resolved;
}

bool Resolve(void* library, GmpLibrary* table) {
  bool resolved = library != nullptr;
  ARDO_GMP_FUNCTIONS(ARDO_RESOLVE)
  return resolved;
}

bool Resolve(void* library, HogweedLibrary* table) {
  bool resolved = library != nullptr;
  ARDO_HOGWEED_FUNCTIONS(ARDO_RESOLVE)
  return resolved;
}

bool Resolve(void* library, Argon2Library* table) {
  bool resolved = library != nullptr;
  ARDO_ARGON2_FUNCTIONS(ARDO_RESOLVE)
  return resolved;
}

#undef ARDO_RESOLVE
#undef ARDO_SYMBOL_TEXT
#undef ARDO_SYMBOL_NAME

// GMP's heap holds intermediate values of every operation on a key, and
// Nettle's high-level functions allocate through it: each block is wiped as
// it is given back.
void* GmpAllocate(size_t size) {
  void* block = malloc(size);
  if (block == nullptr) abort();  // out of memory ends the process
  return block;
}

void* GmpReallocate(void* old, size_t old_size, size_t new_size) {
  void* fresh = malloc(new_size);
  if (fresh == nullptr) abort();  // out of memory ends the process
  memcpy(fresh, old, old_size < new_size ? old_size : new_size);
  Wipe(old, old_size);
  free(old);
  return fresh;
}

void GmpFree(void* block, size_t size) {
  Wipe(block, size);
  free(block);
}

template <typename Table>
const Table& Loaded(const Table* table) {
  if (table == nullptr) abort();  // an entry point should have said so
  return *table;
}

}  // namespace

const NettleLibrary* LoadNettle() {
  static NettleLibrary nettle;
  static const bool loaded = Resolve(OpenSharedLibraryBoundToItself(kNettle), &nettle);
  return loaded ? &nettle : nullptr;
}

const GmpLibrary* LoadGmp() {
  static GmpLibrary gmp;
  static const bool loaded = [] {
    if (!Resolve(OpenSharedLibraryBoundToItself(kGmp), &gmp)) return false;
    gmp.mp_set_memory_functions(GmpAllocate, GmpReallocate, GmpFree);
    return true;
  }();
  return loaded ? &gmp : nullptr;
}

const HogweedLibrary* LoadHogweed() {
  static HogweedLibrary hogweed;
  // GMP first, so that its allocation wipes before Hogweed allocates.
  static const bool loaded = LoadNettle() != nullptr && LoadGmp() != nullptr &&
                             Resolve(OpenSharedLibraryBoundToItself(kHogweed), &hogweed);
  return loaded ? &hogweed : nullptr;
}

const Argon2Library* LoadArgon2() {
  static Argon2Library argon2;
  static const bool loaded = Resolve(OpenSharedLibraryBoundToItself(kArgon2), &argon2);
  return loaded ? &argon2 : nullptr;
}

const NettleLibrary& Nettle() { return Loaded(LoadNettle()); }
const GmpLibrary& Gmp() { return Loaded(LoadGmp()); }
const HogweedLibrary& Hogweed() { return Loaded(LoadHogweed()); }
const Argon2Library& Argon2() { return Loaded(LoadArgon2()); }

}  // namespace ardo
