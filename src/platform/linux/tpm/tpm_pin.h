// The PIN of a TPM key: its authorization value.
#pragma once

#include "platform/linux/dialog/pin_text.h"
#include "platform/linux/tpm/tpm_connection.h"

namespace ardo {

// At most as many bytes as an authorization value holds; the TPM's lockout
// limits guessing.
constexpr PinRule kTpmPinRule = {
    4, kTpmAuthMaxBytes, "The PIN is too short: at least 4 characters.",
    "The PIN is too long: at most 32 bytes (32 letters or digits, fewer characters outside "
    "ASCII)."};
static_assert(kTpmAuthMaxBytes == 32, "the message above says 32 bytes");

}  // namespace ardo
