// What a PIN may be: text of one form, checked here once for every kind of
// key, and the limits of its kind of key, which its provider sets
// (software/software_pin.h, tpm/tpm_pin.h).
#pragma once

#include <cstddef>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/base/status.h"
#include "platform/linux/dialog/prompt.h"

namespace ardo {

// A kind of key's limits on its PIN's length, and what the dialog says when
// an entry is outside them.
struct PinRule {
  size_t min_characters;
  size_t max_bytes;  // of UTF-8
  const char* too_short;
  const char* too_long;
};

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

}  // namespace ardo
