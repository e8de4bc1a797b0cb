// The key file fields that every key has, whichever provider holds it
// (provider/key_file.h is their container):
//
//   algorithm: ECDSA_P256                     the NCrypt layer's, always
//   ui-policy-version: 1                      the key's UI policy, when it has
//   ui-policy-flags: 1                        one: all four, the friendly name
//   ui-policy-creation-title: Ardo%20CLI      optional, texts percent-escaped
//   ui-policy-friendly-name: ...              UTF-8 (PercentEncode in text.h)
//   ui-policy-description: ...
//   pin-form: opaquestring                    the key's, after the policy
//
// A key whose PIN is prepared before use (PinForm::kOpaqueString) says so in
// its pin-form line, whichever its provider; a key without the line takes
// its PIN as the bytes entered, as keys made before the line did, and keeps
// its exact bytes.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/base/ui_policy.h"
#include "platform/linux/pin_rules/pin_form.h"
#include "platform/linux/provider/key_file.h"

namespace ardo {

// The NCrypt layer's fields: what the key is, and what its user is shown.
struct KeyHeader {
  std::string algorithm;
  std::optional<UiPolicy> ui_policy;
};

// Appends the header's fields to `file`, first of all.
void WriteKeyHeader(const KeyHeader& header, KeyFile* file);

// Takes the header's fields out of `file->fields`, leaving the provider's.
// False when one is malformed or repeated, the algorithm is missing, or the
// policy is missing a line.
[[nodiscard]] bool TakeKeyHeader(KeyFile* file, KeyHeader* header);

// The pin-form field, which a key writes after the header (nothing for
// kRawBytes), and its reader for the provider's table.
void WritePinForm(PinForm form, KeyFile* file);
FieldReader PinFormReader(PinForm* form);

}  // namespace ardo
