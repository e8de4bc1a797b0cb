// The one loader of libraries opened at run time, by their Debian soname,
// only on the paths that call them: a library linked to the executable costs
// every start of the program its relocations, whether the run needs it or
// not. A library is loaded whole or not at all: an owned handle with every
// symbol of its table resolved, or no handle, an untouched table and the
// reason (the dynamic loader's own message).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "platform/unique_any.h"

namespace ardo {

void CloseSharedLibrary(void* library);

// Closes the library when it goes. A library whose functions or data may
// still be held is released instead, and stays until the process ends.
using UniqueLibrary = UniqueAny<void*, CloseSharedLibrary>;

enum class LibraryBinding {
  kDefault,  // RTLD_NOW | RTLD_LOCAL
  // The library's references looked up in itself and its own dependencies
  // before the program's (RTLD_DEEPBIND). Nettle, Hogweed and GMP call
  // their own functions through hundreds of relocations: bound this way,
  // loading them takes a quarter fewer instructions. Such a library passes
  // by a malloc that the program's side provides (a sanitizer's, which
  // refuses the flag, or an allocator that LD_PRELOAD puts there) and takes
  // libc's: a build without the ARDO_DEEPBIND option, as every sanitizer
  // build is, binds it as kDefault.
  kToItself,
};

// One symbol of a table: its name, and the field that takes it.
struct LibrarySymbol {
  template <typename F>
  LibrarySymbol(const char* symbol_name, F* field)
      : name(symbol_name),
        target(field),
        assign([](void* to, void* symbol) { *static_cast<F*>(to) = reinterpret_cast<F>(symbol); }) {
  }

  const char* name;
  void* target;
  void (*assign)(void* to, void* symbol);
};

// Opens `soname` and resolves every symbol of `symbols`. Every field is set
// only once all are found; on any failure the library is closed again, no
// field is touched, the result is empty and LastLibraryFailure() says why.
UniqueLibrary LoadSharedLibrary(const char* soname, LibraryBinding binding,
                                std::initializer_list<LibrarySymbol> symbols);

// The dynamic loader's message for the last library that could not be loaded (empty
// while none failed), for a diagnostic: the status alone says only that a
// library is missing (NTE_PROV_DLL_NOT_FOUND).
const std::string& LastLibraryFailure();

}  // namespace ardo
