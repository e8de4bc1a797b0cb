#include "platform/linux/pin_rules/pin_strength.h"

#include <pwd.h>
#include <unistd.h>
#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/linux/base/secret.h"
#include "platform/linux/base/shared_library.h"
#include "platform/linux/pin_rules/confusables.h"
#include "platform/linux/pin_rules/pin_fold.h"

namespace ardo {
namespace {

struct Zxcvbn {
  double (*match)(const char* password, const char* user_dict[], ZxcMatch_t** info);
  void (*free_info)(ZxcMatch_t* info);
};

// The open library, if any. zxcvbn keeps nothing between estimates (each
// one's matches are freed before it returns), so it may be closed at any
// time between them.
UniqueLibrary zxcvbn_library;
Zxcvbn zxcvbn_functions;

const Zxcvbn* LoadZxcvbn() {
  if (zxcvbn_library) return &zxcvbn_functions;
  zxcvbn_library = LoadSharedLibrary(
      "libzxcvbn.so.0", LibraryBinding::kDefault,
      {{"ZxcvbnMatch", &zxcvbn_functions.match}, {"ZxcvbnFreeInfo", &zxcvbn_functions.free_info}});
  return zxcvbn_library ? &zxcvbn_functions : nullptr;
}

bool IsLetter(char c) {
  // Bytes of UTF-8 sequences count as letters: a name's other scripts stay whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (static_cast<unsigned char>(c) >= 0x80);
}

void AddWord(const std::string& word, std::vector<std::string>* words) {
  if (word.empty() || std::find(words->begin(), words->end(), word) != words->end()) return;
  words->push_back(word);
}

// What the matches of an estimate say about the PIN, as the dialog says it:
// the kind of the widest match that is cheap to guess (under 2.5 bits a
// character, where digits alone are worth 3.3) and covers at least half
// of the PIN; none where the PIN is merely short ("73918462" holds
// something like a date, but is not one). A name counts before a
// repetition: "ardoardo" is the key's name twice, and that is what to
// avoid.
const char* Weakness(const ZxcMatch_t* matches) {
  int length = 0;
  for (const ZxcMatch_t* m = matches; m != nullptr; m = m->Next) length += m->Length;
  const ZxcMatch_t* widest = nullptr;
  for (const ZxcMatch_t* m = matches; m != nullptr; m = m->Next) {
    const int type = m->Type & ~MULTIPLE_MATCH;
    if (type == NON_MATCH || type == BRUTE_MATCH || type == LONG_PWD_MATCH) continue;
    if (m->Entrpy >= 2.5 * m->Length || 2 * m->Length < length) continue;
    if (widest == nullptr || m->Length > widest->Length) widest = m;
  }
  if (widest == nullptr) return nullptr;
  const int type = widest->Type & ~MULTIPLE_MATCH;
  if (type == USER_MATCH || type == USER_LEET_MATCH) {
    return "The PIN is too easy to guess: it is based on the key's name, your user name or this "
           "program's name.";
  }
  if (type == REPEATS_MATCH || (widest->Type & MULTIPLE_MATCH) != 0) {
    return "The PIN is too easy to guess: it is based on a repeated pattern, such as 1111 or "
           "abcabc.";
  }
  switch (type) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
      return "The PIN is too easy to guess: it is based on a common password or word.";
    case SEQUENCE_MATCH:
      return "The PIN is too easy to guess: it is based on a sequence, such as abcd or 1234.";
    case SPATIAL_MATCH:
      return "The PIN is too easy to guess: it is based on a keyboard pattern, such as qwerty or "
             "asdf.";
    case DATE_MATCH:
    case YEAR_MATCH:
      return "The PIN is too easy to guess: it is based on a date or a year.";
    default:
      return nullptr;
  }
}

// The lowest estimate of `pin` and of its folded copies: a guesser tries
// those first.
PinStrength EstimateNewPin(const SecretBytes& pin, const std::vector<std::string>& user_words) {
  std::vector<SecretBytes> copies;
  if (!FoldPin(pin, &copies)) {
    return {0,
            "The PIN's strength cannot be estimated: a Unicode library (ICU or utf8proc) is "
            "missing."};
  }
  PinStrength lowest = EstimatePin(pin, user_words);
  for (const SecretBytes& copy : copies) {
    const PinStrength strength = EstimatePin(copy, user_words);
    if (strength.bits < lowest.bits) lowest = strength;
  }
  return lowest;
}

}  // namespace

bool CanEstimatePins() { return LoadZxcvbn() != nullptr && CanFoldPins(); }

void CloseEstimator() {
  zxcvbn_library.reset();
  EndSkeletonLookups();
}

std::vector<std::string> PinUserWords(const std::vector<std::string>& key_names) {
  std::vector<std::string> words;
  for (const std::string& name : key_names) {
    AddWord(name, &words);
    std::string part;
    for (const char c : name + '.') {
      if (IsLetter(c)) {
        part += c;
        continue;
      }
      // A letter or two alone would match nearly every PIN.
      if (part.size() >= 3) AddWord(part, &words);
      part.clear();
    }
  }
  if (const passwd* user = getpwuid(geteuid()); user != nullptr && user->pw_name != nullptr) {
    AddWord(user->pw_name, &words);
  }
  for (const char* name : {"ardo", "ardo-keychain", "keychain", "ardo-keychain-win"}) {
    AddWord(name, &words);
  }
  return words;
}

PinStrength EstimatePin(const SecretBytes& pin, const std::vector<std::string>& user_words) {
  PinStrength strength;
  const Zxcvbn* zxcvbn = LoadZxcvbn();
  if (zxcvbn == nullptr) return strength;
  // zxcvbn reads a C string: a copy that ends in a zero byte.
  SecretBytes text(pin);
  text.push_back(0);
  std::vector<const char*> dictionary;
  dictionary.reserve(user_words.size() + 1);
  for (const std::string& word : user_words) dictionary.push_back(word.c_str());
  dictionary.push_back(nullptr);
  ZxcMatch_t* matches = nullptr;
  strength.bits =
      zxcvbn->match(reinterpret_cast<const char*>(text.data()), dictionary.data(), &matches);
  strength.weakness = Weakness(matches);
  zxcvbn->free_info(matches);
  // zxcvbn works on the PIN in its own stack frames.
  WipeStackBelow();
  return strength;
}

const char* WeakPinProblem(const PinStrength& strength, double min_bits) {
  if (strength.bits > min_bits) return nullptr;
  if (strength.weakness != nullptr) return strength.weakness;
  return "The PIN is too easy to guess: choose a longer one, such as a few random words.";
}

int PinQuality(const PinStrength& strength, double min_bits, bool acceptable) {
  // Without a bar to reach, any PIN of a PIN's form is taken.
  if (acceptable && min_bits <= 0) return 100;
  if (!acceptable || strength.bits <= min_bits) {
    const double share = min_bits > 0 ? strength.bits / min_bits : 0;
    return -std::clamp(static_cast<int>(std::lround(99 * share)), 1, 99);
  }
  const double share = strength.bits / (2 * min_bits);
  return std::clamp(static_cast<int>(std::lround(100 * share)), 1, 100);
}

const char* NewPinProblem(const SecretBytes& entry, const PinRule& rule,
                          const std::vector<std::string>& user_words, SecretBytes* pin) {
  SecretBytes prepared;
  if (const char* problem = PrepareNewPin(entry, rule, &prepared)) return problem;
  if (rule.min_guess_bits > 0) {
    const PinStrength strength = EstimateNewPin(prepared, user_words);
    if (const char* problem = WeakPinProblem(strength, rule.min_guess_bits)) return problem;
  }
  *pin = std::move(prepared);
  return nullptr;
}

int NewPinQuality(const SecretBytes& typed, const PinRule& rule,
                  const std::vector<std::string>& user_words) {
  SecretBytes prepared;
  if (PrepareNewPin(typed, rule, &prepared) == nullptr) {
    return PinQuality(EstimateNewPin(prepared, user_words), rule.min_guess_bits, true);
  }
  // Longer than any PIN: nothing to estimate (zxcvbn's cost grows faster
  // than the text).
  if (typed.size() > rule.max_bytes) return -1;
  return PinQuality(EstimateNewPin(typed, user_words), rule.min_guess_bits, false);
}

}  // namespace ardo
