// The PIN of a software key sealed under it.
#pragma once

#include "platform/linux/pin_rules/pin_text.h"

namespace ardo {

// A software key's PIN is all that stands between a copy of its file and the
// key: nothing limits guessing there but the PIN and Argon2id. A new PIN
// must be estimated at more than 10^8 guesses (log2(10^8) = 26.58 bits): at
// the seal's cost of about 0.35 s a guess on one core, about a year of one
// core's work for half of them (doc/security.md has the figures).
constexpr PinRule kSoftwarePinRule = {
    8, 128, "The PIN is too short: at least 8 characters.",
    "The PIN is too long: at most 128 bytes (128 letters or digits, fewer characters outside "
    "ASCII).",
    26.575424759098897};

}  // namespace ardo
