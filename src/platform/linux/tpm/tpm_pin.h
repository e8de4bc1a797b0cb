// The PIN of a TPM key: its authorization value.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/linux/pin_rules/pin_text.h"
#include "platform/linux/tpm/tpm_connection.h"

namespace ardo {

// At most as many bytes as an authorization value holds; the TPM's lockout
// limits guessing. Entering the PIN of an existing key estimates nothing.
constexpr PinRule kTpmPinRule = {
    4, kTpmAuthMaxBytes, "The PIN is too short: at least 4 characters.",
    "The PIN is too long: at most 32 bytes (32 letters or digits, fewer characters outside "
    "ASCII).",
    0};
static_assert(kTpmAuthMaxBytes == 32, "the message above says 32 bytes");

// What a new TPM PIN must be worth, against a TPM that locks out after
// `max_tries` failures (TPM_PT_MAX_AUTH_FAIL): estimated at more than ten
// times the tries, counting at least the 32 that PC TPMs usually allow.
// The margin because the count is not the guesser's whole budget: the TPM
// forgives a failure every lockout interval, so a guesser who holds the
// key file and the machine gets more tries over weeks; its owner can raise
// the count after the key is made; and zxcvbn's estimate is coarse at this
// scale ("0000" counts as 40 guesses, though every guesser tries it among
// the first few). With 32 tries the bar is 320 guesses (8.3 bits): 1234,
// 0000 and 1111 are refused, 4 random digits (13.3 bits) are not.
constexpr uint32_t kTpmTriesCounted = 32;
constexpr double kTpmTriesMargin = 10;

inline PinRule NewTpmPinRule(uint32_t max_tries) {
  PinRule rule = kTpmPinRule;
  rule.min_guess_bits = std::log2(kTpmTriesMargin * std::max(max_tries, kTpmTriesCounted));
  return rule;
}

}  // namespace ardo
