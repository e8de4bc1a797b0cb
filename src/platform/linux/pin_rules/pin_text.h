// What a PIN may be: text of one form, checked here once for every kind of
// key, and the limits of its kind of key, which its provider sets
// (software/software_pin.h, tpm/tpm_pin.h).
#pragma once

#include <cstddef>

#include "platform/cng.h"
#include "platform/linux/base/secret.h"
#include "platform/linux/base/status.h"
#include "platform/linux/pin_rules/pin_form.h"

namespace ardo {

// A kind of key's limits on its PIN, and what the dialog says when an entry
// is outside them.
struct PinRule {
  // The least length of a new PIN, in user-perceived characters (extended
  // grapheme clusters), as the dialog tells the user. An entered PIN is held
  // to as many code points, of which it has at least one per grapheme: a
  // PIN chosen under one version of Unicode's cluster rules is taken under
  // any other.
  size_t min_graphemes;
  size_t max_bytes;  // of UTF-8
  const char* too_short;
  const char* too_long;
  // A new PIN's least strength: log2 of the guesses that the estimate
  // (pin_strength.h) says a guesser needs. Checked when a PIN is chosen,
  // never when one is entered: every key keeps the PIN it was made with.
  double min_guess_bits;
};

// Why `pin` cannot be a PIN under `rule`, as the dialog says it; null when it
// can be one. A PIN is UTF-8 text without control characters: the same bytes
// whichever pinentry or terminal takes it, and never cut short by a TPM that
// ignores trailing zero bytes.
const char* PinProblem(const SecretBytes& pin, const PinRule& rule);

// The text of an entry, in the form of a key's PIN, before the key sees it:
// why `entry` cannot be one under `rule`, or null with *pin set to the PIN
// as the key takes it.
//
// kRawBytes: the entry as it is, under PinProblem. kOpaqueString (RFC 8265):
// other spaces (U+00A0 ...) become U+0020, then the text is put in Unicode
// Normalization Form C, so the same PIN typed with or without combined
// accents is the same PIN. Only what never changes with Unicode's versions
// refuses an entry here (PinProblem's rules, counted in code points after
// that): a PIN chosen under one version of the tables is taken under any
// other.
const char* PreparePin(const SecretBytes& entry, const PinRule& rule, PinForm form,
                       SecretBytes* pin);

// The same for a new PIN, which has PinForm::kOpaqueString, under the
// choice's rules as well: what RFC 8264's FreeformClass refuses (invisible
// format characters and other default-ignorable code points, bidirectional
// controls, line and paragraph separators, private-use, unassigned,
// surrogate and noncharacter code points, conjoining old Hangul jamo),
// and an entry that looks empty (spaces only). The least length counts
// user-perceived characters (extended grapheme clusters): a letter with
// accents is one. No strength estimate (pin_strength.h).
const char* PrepareNewPin(const SecretBytes& entry, const PinRule& rule, SecretBytes* pin);

// Whether PreparePin and PrepareNewPin can write kOpaqueString PINs: utf8proc,
// loaded at run time, is installed. Without it they refuse every such entry.
bool CanPreparePins();

}  // namespace ardo
