#include "platform/linux/base/shared_library.h"

#include <dlfcn.h>

#include <vector>

namespace ardo {
namespace {

int Flags(LibraryBinding binding) {
  int flags = RTLD_NOW | RTLD_LOCAL;  // every symbol bound at once: no lazy resolver later
#ifdef ARDO_DEEPBIND
  if (binding == LibraryBinding::kToItself) flags |= RTLD_DEEPBIND;
#else
  (void)binding;
#endif
  return flags;
}

std::string& Failure() {
  static std::string failure;
  return failure;
}

UniqueLibrary Failed(const char* what) {
  const char* text = dlerror();
  Failure() = text != nullptr ? text : what;
  return UniqueLibrary();
}

}  // namespace

void CloseSharedLibrary(void* library) { dlclose(library); }

const std::string& LastLibraryFailure() { return Failure(); }

UniqueLibrary LoadSharedLibrary(const char* soname, LibraryBinding binding,
                                std::initializer_list<LibrarySymbol> symbols) {
  dlerror();  // a failure of before is not this one's
  UniqueLibrary library(dlopen(soname, Flags(binding)));
  if (!library) return Failed(soname);
  std::vector<void*> found;
  found.reserve(symbols.size());
  for (const LibrarySymbol& symbol : symbols) {
    void* address = dlsym(library.get(), symbol.name);
    if (address == nullptr) return Failed(symbol.name);
    found.push_back(address);
  }
  size_t i = 0;
  for (const LibrarySymbol& symbol : symbols) symbol.assign(symbol.target, found[i++]);
  return library;
}

}  // namespace ardo
