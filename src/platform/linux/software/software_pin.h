// The PIN of a software key sealed under it.
#pragma once

#include "platform/linux/dialog/pin_text.h"

namespace ardo {

// A software key's PIN is all that stands between a copy of its file and the
// key: nothing limits guessing there but the PIN's length and Argon2id.
constexpr PinRule kSoftwarePinRule = {
    8, 128, "The PIN is too short: at least 8 characters.",
    "The PIN is too long: at most 128 bytes (128 letters or digits, fewer characters outside "
    "ASCII)."};

}  // namespace ardo
