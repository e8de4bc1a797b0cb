// Writing a file of the store in one step: a temp file in the same
// directory, written, flushed, renamed over the final name, and the
// directory flushed. A reader sees the old file or the new one, never part of
// either; the temp files of writers that died are swept away.
#pragma once

#include <string>

#include "platform/linux/base/secret.h"

namespace ardo {

// Writes `contents` as `name` in the directory `dir`, replacing a file of that
// name when `overwrite`. 0 when it is in place, else the errno value of what
// failed (EEXIST: `overwrite` is false and the name is taken); a failed write
// leaves no temp file behind.
[[nodiscard]] int WriteAtomically(int dir, const std::string& name, const SecretBytes& contents,
                                  bool overwrite);

}  // namespace ardo
