// How a key's PIN is written before it reaches the key: the form is recorded
// in the key file, so a key keeps the form it was made with.
#pragma once

namespace ardo {

enum class PinForm {
  kRawBytes,      // as entered
  kOpaqueString,  // RFC 8265's OpaqueString profile: other spaces as U+0020, then NFC
};

}  // namespace ardo
