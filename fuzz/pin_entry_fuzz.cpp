// What a pinentry returns, through to the PIN a key sees: each line of the
// input as pinentry's answer (a D line's data, or the PIN of an INQUIRE
// QUALITY), then the new-PIN rules and the strength estimate of both kinds
// of key, and the entered PIN's preparation. Beyond not crashing: a PIN
// that may be chosen is taken again, unchanged, when it is entered later
// (or the key could never be used), preparing it again changes nothing,
// and the quality bar agrees with the refusal. Folding, which the estimate
// sees, never reaches what is sealed: the PIN taken is the entry as
// prepared, never one of its folded copies, which are UTF-8 text of their
// own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/base/text.h"
#include "platform/linux/pin_rules/pin_fold.h"
#include "platform/linux/pin_rules/pin_strength.h"
#include "platform/linux/pin_rules/pin_text.h"
#include "platform/linux/pinentry/assuan.h"
#include "platform/linux/software/software_pin.h"
#include "platform/linux/tpm/tpm_pin.h"

namespace {

using ardo::SecretBytes;

bool IsUtf8(const SecretBytes& text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t code_point = 0;
    const size_t length = ardo::DecodeUtf8Sequence(text.data() + at, text.size() - at, &code_point);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void Check(const SecretBytes& entry, const ardo::PinRule& rule,
           const std::vector<std::string>& words) {
  SecretBytes chosen;
  const char* problem = ardo::NewPinProblem(entry, rule, words, &chosen);
  const int quality = ardo::NewPinQuality(entry, rule, words);
  if (quality < -100 || quality > 100 || quality == 0) abort();
  // Taken exactly when the bar is green.
  if ((problem == nullptr) != (quality > 0)) abort();
  if (problem != nullptr) {
    if (!chosen.empty()) abort();
    return;
  }
  SecretBytes prepared, entered, again;
  if (ardo::PrepareNewPin(entry, rule, &prepared) != nullptr || prepared != chosen) abort();
  if (ardo::PreparePin(entry, rule, ardo::PinForm::kOpaqueString, &entered) != nullptr ||
      entered != chosen) {
    abort();
  }
  if (ardo::PrepareNewPin(chosen, rule, &again) != nullptr || again != chosen) abort();
  std::vector<SecretBytes> copies;
  if (!ardo::FoldPin(chosen, &copies)) abort();
  for (const SecretBytes& copy : copies) {
    if (copy == chosen || !IsUtf8(copy)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> words = ardo::PinUserWords({"ardo-cli-attestation"});
  static const ardo::PinRule tpm_rule = ardo::NewTpmPinRule(32);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    const ardo::AssuanLine line = ardo::ParseAssuanLine(data + start, i - start);
    start = i + 1;
    SecretBytes pin;
    if (line.kind == ardo::AssuanKind::kData) {
      pin = line.data;
    } else if (line.kind != ardo::AssuanKind::kInquire || line.keyword != "QUALITY" ||
               !ardo::DecodeInquiredPin(line.text, &pin)) {
      continue;
    }
    Check(pin, ardo::kSoftwarePinRule, words);
    Check(pin, tpm_rule, words);
  }
  return 0;
}
