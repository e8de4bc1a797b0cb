// Libraries opened at run time, by their Debian soname, only on the paths
// that call them: a library linked to the executable costs every start of
// the program its relocations, whether the run needs it or not.
#pragma once

#include <dlfcn.h>

// GCC says so with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define ARDO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARDO_ADDRESS_SANITIZER 1
#endif
#endif

namespace ardo {

// The library of that soname, or null where it is not installed. Kept open
// until the process ends wherever what it hands out may still be held; a
// library that keeps nothing between calls may be closed (dlclose) again.
inline void* OpenSharedLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// The same, with the library's references looked up in itself and its own
// dependencies before the program's (RTLD_DEEPBIND). Nettle, Hogweed and
// GMP call their own functions through hundreds of relocations: bound this
// way, loading them takes a quarter fewer instructions. Not under
// AddressSanitizer, whose malloc in the program such a library would pass
// by (its runtime refuses the flag).
inline void* OpenSharedLibraryBoundToItself(const char* soname) {
#ifdef ARDO_ADDRESS_SANITIZER
  return OpenSharedLibrary(soname);
#else
  return dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
}

// Looks up `name` in `library` as a function of `function`'s type; false
// where the library lacks it.
template <typename F>
bool ResolveSymbol(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

}  // namespace ardo
