#include "platform/linux/key_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoding/base64.h"
#include "platform/linux/text.h"

namespace ardo {
namespace {

constexpr char kMagicLine[] = "ardo-keychain key 1";
constexpr char kAlgorithm[] = "algorithm";
constexpr char kPolicyVersion[] = "ui-policy-version";
constexpr char kPolicyFlags[] = "ui-policy-flags";
constexpr char kPolicyTitle[] = "ui-policy-creation-title";
constexpr char kPolicyFriendlyName[] = "ui-policy-friendly-name";
constexpr char kPolicyDescription[] = "ui-policy-description";
constexpr size_t kPemLineLength = 64;

bool ParseUint32(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX || (text.size() > 1 && text[0] == '0')) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Appends one PEM body line's bytes to `out`, in place: the key material
// never passes through a buffer that is not wiped.
bool AppendBase64(const std::string& line, SecretBytes* out) {
  const size_t at = out->size();
  out->resize(at + Base64DecodedMaxSize(line.size()));
  size_t written = 0;
  const bool ok =
      Base64Decode(line.data(), line.size(), out->data() + at, out->size() - at, &written);
  out->resize(ok ? at + written : at);
  return ok;
}

void Append(SecretBytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

void AppendField(SecretBytes* out, const char* name, const std::string& value) {
  Append(out, std::string(name) + ": " + value + "\n");
}

// A reader over the file's lines, each ended by "\n".
class Lines {
 public:
  explicit Lines(const SecretBytes& text) : text_(text) {}
  bool Next(std::string* line) {
    // memchr must not see the null data() of an empty buffer.
    if (pos_ >= text_.size()) return false;
    const uint8_t* begin = text_.data() + pos_;
    const uint8_t* end = text_.data() + text_.size();
    const void* nl = memchr(begin, '\n', static_cast<size_t>(end - begin));
    if (nl == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nl) - begin);
    line->assign(reinterpret_cast<const char*>(begin), length);
    pos_ += length + 1;
    return true;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  const SecretBytes& text_;
  size_t pos_ = 0;
};

bool SplitField(const std::string& line, std::string* name, std::string* value) {
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return false;
  *name = line.substr(0, colon);
  *value = line.substr(colon + 2);
  return true;
}

bool ParsePem(Lines* lines, const std::string& begin_line, KeyFile* key) {
  static constexpr char kBegin[] = "-----BEGIN ";
  static constexpr char kDashes[] = "-----";
  const size_t begin_size = sizeof kBegin - 1;
  const size_t dashes_size = sizeof kDashes - 1;
  if (begin_line.size() <= begin_size + dashes_size ||
      begin_line.compare(0, begin_size, kBegin) != 0 ||
      begin_line.compare(begin_line.size() - dashes_size, dashes_size, kDashes) != 0) {
    return false;
  }
  key->pem_label = begin_line.substr(begin_size, begin_line.size() - begin_size - dashes_size);
  const std::string end_line = "-----END " + key->pem_label + kDashes;
  // Body lines are key material; wiped however the parse ends.
  struct WipedLine {
    std::string text;
    ~WipedLine() { WipeString(text); }
  } line;
  bool short_line_seen = false;
  for (;;) {
    if (!lines->Next(&line.text)) return false;
    if (line.text == end_line) break;
    if (short_line_seen || line.text.empty() || line.text.size() > kPemLineLength) return false;
    short_line_seen = line.text.size() < kPemLineLength;
    const bool ok = AppendBase64(line.text, &key->der);
    WipeString(line.text);
    if (!ok) return false;
  }
  return lines->AtEnd() && !key->der.empty();
}

}  // namespace

SecretBytes SerializeKeyFile(const KeyFile& key) {
  SecretBytes out;
  Append(&out, std::string(kMagicLine) + "\n");
  AppendField(&out, kAlgorithm, key.algorithm);
  if (key.ui_policy) {
    const UiPolicy& policy = *key.ui_policy;
    AppendField(&out, kPolicyVersion, std::to_string(policy.version));
    AppendField(&out, kPolicyFlags, std::to_string(policy.flags));
    AppendField(&out, kPolicyTitle, PercentEncode(policy.creation_title));
    if (policy.friendly_name) {
      AppendField(&out, kPolicyFriendlyName, PercentEncode(*policy.friendly_name));
    }
    AppendField(&out, kPolicyDescription, PercentEncode(policy.description));
  }
  Append(&out, "-----BEGIN " + key.pem_label + "-----\n");
  std::string body = Base64Encode(key.der.data(), key.der.size());
  for (size_t i = 0; i < body.size(); i += kPemLineLength) {
    const size_t n = std::min(kPemLineLength, body.size() - i);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(i),
               body.begin() + static_cast<std::ptrdiff_t>(i + n));
    out.push_back('\n');
  }
  WipeString(body);
  Append(&out, "-----END " + key.pem_label + "-----\n");
  return out;
}

bool ParseKeyFile(const SecretBytes& text, KeyFile* key) {
  Lines lines(text);
  std::string line;
  if (!lines.Next(&line) || line != kMagicLine) return false;

  KeyFile parsed;
  UiPolicy policy;
  bool has_version = false, has_flags = false, has_title = false, has_description = false;
  for (;;) {
    if (!lines.Next(&line)) return false;
    if (line.compare(0, 5, "-----") == 0) break;
    std::string name, value;
    if (!SplitField(line, &name, &value)) return false;
    bool ok = false;
    if (name == kAlgorithm && parsed.algorithm.empty()) {
      parsed.algorithm = value;
      ok = !value.empty();
    } else if (name == kPolicyVersion && !has_version) {
      ok = has_version = ParseUint32(value, &policy.version);
    } else if (name == kPolicyFlags && !has_flags) {
      ok = has_flags = ParseUint32(value, &policy.flags);
    } else if (name == kPolicyTitle && !has_title) {
      ok = has_title = PercentDecode(value, &policy.creation_title);
    } else if (name == kPolicyFriendlyName && !policy.friendly_name) {
      std::u16string friendly;
      ok = PercentDecode(value, &friendly);
      if (ok) policy.friendly_name = friendly;
    } else if (name == kPolicyDescription && !has_description) {
      ok = has_description = PercentDecode(value, &policy.description);
    }
    if (!ok) return false;
  }
  if (parsed.algorithm.empty()) return false;
  const bool any_policy =
      has_version || has_flags || has_title || has_description || policy.friendly_name.has_value();
  if (any_policy) {
    if (!(has_version && has_flags && has_title && has_description)) return false;
    parsed.ui_policy = policy;
  }
  if (!ParsePem(&lines, line, &parsed)) return false;
  *key = std::move(parsed);
  return true;
}

}  // namespace ardo
