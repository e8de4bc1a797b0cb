// Libraries opened at run time, by their Debian soname, only on the paths
// that call them: a library linked to the executable costs every start of
// the program its relocations, whether the run needs it or not.
#pragma once

#include <dlfcn.h>

namespace ardo {

// The library of that soname, never closed (what it hands out may be held
// until the process ends), or null where it is not installed.
inline void* OpenSharedLibrary(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Looks up `name` in `library` as a function of `function`'s type; false
// where the library lacks it.
template <typename F>
bool ResolveSymbol(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

}  // namespace ardo
