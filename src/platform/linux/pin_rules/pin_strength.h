// How many guesses a new PIN would cost a guesser: zxcvbn's estimate
// (libzxcvbn.so.0, the C port, opened at run time on the new-PIN path only:
// its dictionaries cost every other run nothing), with the words a guesser
// who knows whom the PIN is for tries first.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/base/secret.h"
#include "platform/linux/pin_rules/pin_text.h"

namespace ardo {

// An estimate: log2 of the guesses, and what makes the PIN easy to guess,
// in words a person understands (null when nothing in particular does).
struct PinStrength {
  double bits = 0;
  const char* weakness = nullptr;  // as the dialog says it
};

// Whether zxcvbn is installed (opened by the first call that needs it), and
// what folds a new PIN for its estimate (pin_fold.h).
bool CanEstimatePins();

// Closes zxcvbn until the next estimate opens it again. Its word lists are
// mapped from the library, and the pages an estimate touched (about 2 MiB)
// would stay in memory through whatever the process does next: for a new
// software key, Argon2id's 64 MiB. Ends the look-alike lookups' child too.
void CloseEstimator();

// The words that a guesser tries first for a key of these names (its name,
// the name it is shown with): each name, its parts split at what is not a
// letter ("ardo-cli-2024" gives "ardo" and "cli"), the user's login name
// and the program's names.
std::vector<std::string> PinUserWords(const std::vector<std::string>& key_names);

// zxcvbn's estimate for `pin` (a prepared PIN, or the text typed so far),
// with `user_words` as its user dictionary. Without zxcvbn: 0 bits.
PinStrength EstimatePin(const SecretBytes& pin, const std::vector<std::string>& user_words);

// Why a PIN of `strength` is too easy to guess, as the dialog says it, or
// null when it is estimated at more than `min_bits`.
const char* WeakPinProblem(const PinStrength& strength, double min_bits);

// pinentry's quality bar for the PIN typed so far, -100 to 100: negative
// while it would be refused (`acceptable` false, or no more than
// `min_bits`), its size the share of the bar reached; positive once
// accepted, full at twice `min_bits`.
int PinQuality(const PinStrength& strength, double min_bits, bool acceptable);

// Why `entry` cannot be a new PIN under `rule`, as the dialog says it, or
// null with *pin set to it as PrepareNewPin writes it: its form first, then
// how easy it is to guess (where rule.min_guess_bits asks), as the lowest
// estimate of the PIN and its folded copies (pin_fold.h), with that copy's
// reason.
const char* NewPinProblem(const SecretBytes& entry, const PinRule& rule,
                          const std::vector<std::string>& user_words, SecretBytes* pin);

// The quality bar for `typed`, the new PIN typed so far: PinQuality of the
// same lowest estimate, negative for an entry of no PIN's form too.
int NewPinQuality(const SecretBytes& typed, const PinRule& rule,
                  const std::vector<std::string>& user_words);

}  // namespace ardo
