// What a dialog about a key is told: whom it asks for, and how the key's PIN
// is written.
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

// How a key's PIN is written before it reaches the key.
enum class PinForm {
  kRawBytes,      // as entered
  kOpaqueString,  // RFC 8265's OpaqueString profile: other spaces as U+0020, then NFC
};

}  // namespace ardo
