// The copies of a new PIN that a guesser tries before the PIN itself.
// A common password typed with another keyboard or input method (full
// width, another script's digits, a Cyrillic letter that looks Latin) is
// still the common password to a guesser, who adds such variants of a list
// for a bit or two; zxcvbn, which has no dictionary for those characters,
// would take them for random ones. The strength estimate is the lowest of
// the PIN and these copies. Folding serves the estimate alone: a key takes
// and opens with the PIN as prepared (pin_text.h).
#pragma once

#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

// Whether FoldPin can work: utf8proc and ICU's spoof checker are installed.
bool CanFoldPins();

// The folded copies of `pin` (UTF-8 text: a prepared PIN, or what is typed
// so far), in *copies, each different from `pin` and from the others:
//   1. compatibility forms and case folded (NFKC with case folding, as
//      utf8proc computes them): full-width forms, ligatures, Roman numerals,
//      capitals of any script;
//   2. that, with decimal digits of any script as ASCII digits;
//   3. that, with each character whose UTS #39 skeleton (confusables.h) is
//      ASCII as that skeleton, and marks on a character that is then ASCII
//      dropped: Cyrillic and Greek look-alikes, accented Latin letters.
//      ASCII itself is left alone (its skeletons would turn "m" into "rn"),
//      and so is every character that looks like no ASCII text.
// False, with no copies, where `pin` is not UTF-8 or a library is missing.
[[nodiscard]] bool FoldPin(const SecretBytes& pin, std::vector<SecretBytes>* copies);

}  // namespace ardo
