// The store's directories, $XDG_DATA_HOME/ardo-keychain/<provider>/, and the
// rules they must meet before a key in them is read, written or removed.
#pragma once

#include "platform/linux/base/unique_fd.h"

namespace ardo {

enum class StoreAccess {
  kRead,    // nothing is made or changed
  kRemove,  // a key is removed: the directories must be there
  kWrite,   // a key is written: missing directories are made
};

// The provider's directory, opened for `access`. An invalid descriptor when
// it cannot be, with errno saying why: ENOENT where it does not exist (or
// there is no home), EACCES or ELOOP where it breaks the rules.
[[nodiscard]] UniqueFd OpenProviderDir(const char* provider_dir, StoreAccess access);

// Whether a key could be written into the provider's directory now, so that
// nobody is asked for a new key's PIN that could not be kept: makes the
// directories as a write would, checks them as a write does, and asks the
// kernel whether this process may create a file there (a read-only mount
// answers EROFS). 0, or the errno a write would fail with.
[[nodiscard]] int CheckProviderDirWritable(const char* provider_dir);

}  // namespace ardo
