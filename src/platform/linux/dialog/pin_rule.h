// What a PIN may be, per kind of key: one source for the dialogs and for the
// code that hands a PIN on.
#pragma once

#include <cstddef>

#include "platform/cng.h"
#include "platform/linux/common/key_file.h"
#include "platform/linux/common/secret.h"
#include "platform/linux/common/status.h"

namespace ardo {

struct PinRule {
  size_t min_characters;
  size_t max_bytes;  // of UTF-8
  const char* too_short;
  const char* too_long;
};

// A TPM key's PIN is its authorization value, at most as many bytes as the
// key's name algorithm (SHA-256) allows; the TPM's lockout limits guessing.
constexpr PinRule kTpmPinRule = {
    4, 32, "The PIN is too short: at least 4 characters.",
    "The PIN is too long: at most 32 bytes (32 letters or digits, fewer characters outside "
    "ASCII)."};

// A software key's PIN is all that stands between a copy of its file and the
// key: nothing limits guessing there but the PIN's length and Argon2id.
constexpr PinRule kSoftwarePinRule = {
    8, 128, "The PIN is too short: at least 8 characters.",
    "The PIN is too long: at most 128 bytes (128 letters or digits, fewer characters outside "
    "ASCII)."};

// Why `pin` cannot be a PIN under `rule`, as the dialog says it; null when it
// can be one. A PIN is UTF-8 text without control characters: the same bytes
// whichever pinentry or terminal takes it, and never cut short by a TPM that
// ignores trailing zero bytes.
const char* PinProblem(const SecretBytes& pin, const PinRule& rule);

// Why `entry` cannot be a PIN of the form `form` under `rule`, as the dialog
// says it, or null with *pin set to the PIN as the key takes it.
//
// kRawBytes: the entry as it is, under PinProblem. kOpaqueString (RFC 8265):
// besides PinProblem's refusals, an entry with characters that cannot be seen
// or typed reliably is refused (default-ignorable code points such as U+200B,
// bidirectional controls, private-use, unassigned and noncharacter code
// points), and one of spaces only; other spaces (U+00A0 ...) become U+0020,
// then the text is put in Unicode Normalization Form C. Its length is
// counted after that: the same PIN typed with or without combined accents
// is the same PIN.
const char* PreparePin(const SecretBytes& entry, const PinRule& rule, PinForm form,
                       SecretBytes* pin);

// No entry had a PIN's form (ERROR_INVALID_PASSWORD).
constexpr SECURITY_STATUS kNoValidPin = StatusFromWin32(86);

}  // namespace ardo
