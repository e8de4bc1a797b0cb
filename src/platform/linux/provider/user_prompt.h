// What a dialog about a key is told: whom it asks for, and whether anyone may
// be asked at all.
#pragma once

#include <string>

#include "platform/linux/base/ui_policy.h"

namespace ardo {

// Whom a key is made or used for: what the user is shown, and whether the
// caller lets anyone be asked at all.
struct UserPrompt {
  const UiPolicy* policy = nullptr;      // the key's UI policy; null when it has none
  const std::u16string* name = nullptr;  // the key's name, never null
  bool silent = false;                   // NCRYPT_SILENT_FLAG: asking is NTE_SILENT_CONTEXT
};

}  // namespace ardo
