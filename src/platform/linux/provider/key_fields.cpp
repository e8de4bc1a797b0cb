#include "platform/linux/provider/key_fields.h"

#include <cstdint>

#include "platform/linux/base/text.h"

namespace ardo {
namespace {

constexpr char kAlgorithm[] = "algorithm";
constexpr char kPolicyVersion[] = "ui-policy-version";
constexpr char kPolicyFlags[] = "ui-policy-flags";
constexpr char kPolicyTitle[] = "ui-policy-creation-title";
constexpr char kPolicyFriendlyName[] = "ui-policy-friendly-name";
constexpr char kPolicyDescription[] = "ui-policy-description";
constexpr char kPinForm[] = "pin-form";
constexpr char kOpaqueStringName[] = "opaquestring";

void Add(KeyFile* file, const char* name, std::string value) {
  file->fields.push_back({name, std::move(value)});
}

}  // namespace

void WriteKeyHeader(const KeyHeader& header, KeyFile* file) {
  Add(file, kAlgorithm, header.algorithm);
  if (!header.ui_policy) return;
  const UiPolicy& policy = *header.ui_policy;
  Add(file, kPolicyVersion, std::to_string(policy.version));
  Add(file, kPolicyFlags, std::to_string(policy.flags));
  Add(file, kPolicyTitle, PercentEncode(policy.creation_title));
  if (policy.friendly_name) Add(file, kPolicyFriendlyName, PercentEncode(*policy.friendly_name));
  Add(file, kPolicyDescription, PercentEncode(policy.description));
}

bool TakeKeyHeader(KeyFile* file, KeyHeader* header) {
  KeyHeader read;
  UiPolicy policy;
  // Which of the policy's lines the file has: all four or none, the
  // friendly name besides.
  int policy_lines = 0;
  auto policy_line = [&policy_lines](bool ok) {
    policy_lines += ok ? 1 : 0;
    return ok;
  };
  const std::vector<FieldReader> readers = {
      {kAlgorithm,
       [&](const std::string& value) {
         read.algorithm = value;
         return !value.empty();
       },
       true},
      {kPolicyVersion,
       [&](const std::string& value) { return policy_line(ParseDecimal(value, &policy.version)); },
       false},
      {kPolicyFlags,
       [&](const std::string& value) { return policy_line(ParseDecimal(value, &policy.flags)); },
       false},
      {kPolicyTitle,
       [&](const std::string& value) {
         return policy_line(PercentDecode(value, &policy.creation_title));
       },
       false},
      {kPolicyFriendlyName,
       [&](const std::string& value) {
         std::u16string friendly;
         if (!PercentDecode(value, &friendly)) return false;
         policy.friendly_name = friendly;
         return true;
       },
       false},
      {kPolicyDescription,
       [&](const std::string& value) {
         return policy_line(PercentDecode(value, &policy.description));
       },
       false},
  };
  if (!TakeFields(&file->fields, readers)) return false;
  if (policy_lines != 0 || policy.friendly_name) {
    if (policy_lines != 4) return false;
    read.ui_policy = policy;
  }
  *header = std::move(read);
  return true;
}

void WritePinForm(PinForm form, KeyFile* file) {
  if (form == PinForm::kOpaqueString) Add(file, kPinForm, kOpaqueStringName);
}

FieldReader PinFormReader(PinForm* form) {
  return {kPinForm,
          [form](const std::string& value) {
            *form = PinForm::kOpaqueString;
            return value == kOpaqueStringName;
          },
          false};
}

}  // namespace ardo
