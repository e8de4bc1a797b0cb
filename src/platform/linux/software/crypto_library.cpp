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
#define ARDO_SYMBOL(function) LibrarySymbol(ARDO_SYMBOL_NAME(function), &table->function),

// Debian's sonames: the ABI that its security updates keep.
constexpr char kNettle[] = "libnettle.so.8";
constexpr char kGmp[] = "libgmp.so.10";
constexpr char kHogweed[] = "libhogweed.so.6";
constexpr char kArgon2[] = "libargon2.so.1";

// Each library is kept open until the process ends once its table is
// filled: the table points into it.
bool Load(NettleLibrary* table) {
  return LoadSharedLibrary(kNettle, LibraryBinding::kToItself, {ARDO_NETTLE_FUNCTIONS(ARDO_SYMBOL)})
             .release() != nullptr;
}

bool Load(GmpLibrary* table) {
  return LoadSharedLibrary(kGmp, LibraryBinding::kToItself, {ARDO_GMP_FUNCTIONS(ARDO_SYMBOL)})
             .release() != nullptr;
}

bool Load(HogweedLibrary* table) {
  return LoadSharedLibrary(kHogweed, LibraryBinding::kToItself,
                           {ARDO_HOGWEED_FUNCTIONS(ARDO_SYMBOL)})
             .release() != nullptr;
}

bool Load(Argon2Library* table) {
  return LoadSharedLibrary(kArgon2, LibraryBinding::kToItself, {ARDO_ARGON2_FUNCTIONS(ARDO_SYMBOL)})
             .release() != nullptr;
}

#undef ARDO_SYMBOL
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
  static const bool loaded = Load(&nettle);
  return loaded ? &nettle : nullptr;
}

const GmpLibrary* LoadGmp() {
  static GmpLibrary gmp;
  static const bool loaded = [] {
    if (!Load(&gmp)) return false;
    gmp.mp_set_memory_functions(GmpAllocate, GmpReallocate, GmpFree);
    return true;
  }();
  return loaded ? &gmp : nullptr;
}

const HogweedLibrary* LoadHogweed() {
  static HogweedLibrary hogweed;
  // GMP first, so that its allocation wipes before Hogweed allocates.
  static const bool loaded = LoadNettle() != nullptr && LoadGmp() != nullptr && Load(&hogweed);
  return loaded ? &hogweed : nullptr;
}

const Argon2Library* LoadArgon2() {
  static Argon2Library argon2;
  static const bool loaded = Load(&argon2);
  return loaded ? &argon2 : nullptr;
}

const NettleLibrary& Nettle() { return Loaded(LoadNettle()); }
const GmpLibrary& Gmp() { return Loaded(LoadGmp()); }
const HogweedLibrary& Hogweed() { return Loaded(LoadHogweed()); }
const Argon2Library& Argon2() { return Loaded(LoadArgon2()); }

}  // namespace ardo
