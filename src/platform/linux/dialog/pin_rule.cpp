#include "platform/linux/dialog/pin_rule.h"

#include <cstdint>

#include "platform/linux/common/text.h"

namespace ardo {

const char* PinProblem(const SecretBytes& pin, const PinRule& rule) {
  size_t characters = 0;
  for (size_t at = 0; at < pin.size(); ++characters) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8Sequence(pin.data() + at, pin.size() - at, &code_point);
    if (length == 0) return "The PIN is not valid UTF-8 text.";
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) {
      return "The PIN may not hold control characters.";
    }
    at += length;
  }
  if (pin.size() > rule.max_bytes) return rule.too_long;
  if (characters < rule.min_characters) return rule.too_short;
  return nullptr;
}

}  // namespace ardo
