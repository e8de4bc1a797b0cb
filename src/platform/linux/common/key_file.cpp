#include "platform/linux/common/key_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoding/base64.h"
#include "platform/linux/common/text.h"

namespace ardo {
namespace {

constexpr char kMagicLine[] = "ardo-keychain key 1";
constexpr char kSealedMagicLine[] = "ardo-keychain key 2";
constexpr char kAlgorithm[] = "algorithm";
constexpr char kPolicyVersion[] = "ui-policy-version";
constexpr char kPolicyFlags[] = "ui-policy-flags";
constexpr char kPolicyTitle[] = "ui-policy-creation-title";
constexpr char kPolicyFriendlyName[] = "ui-policy-friendly-name";
constexpr char kPolicyDescription[] = "ui-policy-description";
constexpr char kPinFormField[] = "pin-form";
constexpr char kOpaqueStringName[] = "opaquestring";
constexpr char kPublicKey[] = "public-key";
constexpr char kSealKdfField[] = "seal-kdf";
constexpr char kSealSalt[] = "seal-salt";
constexpr char kSealCipher[] = "seal-cipher";
constexpr char kSealNonce[] = "seal-nonce";
constexpr char kCipherName[] = "chacha20-poly1305";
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

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) AppendHex(&out, data[i], 2, HexCase::kLower);
  return out;
}

// Exactly `size` bytes in lower-case hex, one spelling per value.
bool ParseHex(const std::string& text, uint8_t* out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexDigitValue(text[2 * i], HexCase::kLower);
    const int low = HexDigitValue(text[2 * i + 1], HexCase::kLower);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string KdfText(const Argon2Params& kdf) {
  return "argon2id v=" + std::to_string(kdf.version) + " m=" + std::to_string(kdf.memory_kib) +
         " t=" + std::to_string(kdf.passes) + " p=" + std::to_string(kdf.lanes);
}

// "argon2id v=19 m=65536 t=3 p=1": these four, in this order, and only
// parameters that a seal may have.
bool ParseKdf(const std::string& text, Argon2Params* kdf) {
  static constexpr const char* kKeys[] = {"v=", "m=", "t=", "p="};
  uint32_t* values[] = {&kdf->version, &kdf->memory_kib, &kdf->passes, &kdf->lanes};
  static constexpr char kName[] = "argon2id";
  if (text.compare(0, sizeof kName - 1, kName) != 0) return false;
  size_t at = sizeof kName - 1;
  for (size_t i = 0; i < 4; ++i) {
    if (text.compare(at, 3, std::string(" ") + kKeys[i]) != 0) return false;
    at += 3;
    const size_t end = std::min(text.find(' ', at), text.size());
    if (!ParseUint32(text.substr(at, end - at), values[i])) return false;
    at = end;
  }
  return at == text.size() && SealKdfAcceptable(*kdf);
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
  size_t Position() const { return pos_; }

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

std::string SerializeKeyFileHeader(const KeyFile& key) {
  std::string out = std::string(key.seal ? kSealedMagicLine : kMagicLine) + "\n";
  auto field = [&out](const char* name, const std::string& value) {
    out += std::string(name) + ": " + value + "\n";
  };
  field(kAlgorithm, key.algorithm);
  if (key.ui_policy) {
    const UiPolicy& policy = *key.ui_policy;
    field(kPolicyVersion, std::to_string(policy.version));
    field(kPolicyFlags, std::to_string(policy.flags));
    field(kPolicyTitle, PercentEncode(policy.creation_title));
    if (policy.friendly_name) field(kPolicyFriendlyName, PercentEncode(*policy.friendly_name));
    field(kPolicyDescription, PercentEncode(policy.description));
  }
  if (key.pin_form == PinForm::kOpaqueString) field(kPinFormField, kOpaqueStringName);
  if (key.seal) {
    const SealLines& seal = *key.seal;
    field(kPublicKey, Hex(seal.public_key.data(), seal.public_key.size()));
    field(kSealKdfField, KdfText(seal.kdf));
    field(kSealSalt, Hex(seal.salt.data(), seal.salt.size()));
    field(kSealCipher, kCipherName);
    field(kSealNonce, Hex(seal.nonce.data(), seal.nonce.size()));
  }
  return out;
}

SecretBytes SerializeKeyFile(const KeyFile& key) {
  SecretBytes out;
  Append(&out, SerializeKeyFileHeader(key));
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
  if (!lines.Next(&line) || (line != kMagicLine && line != kSealedMagicLine)) return false;
  const bool sealed = line == kSealedMagicLine;

  KeyFile parsed;
  UiPolicy policy;
  SealLines seal;
  bool has_version = false, has_flags = false, has_title = false, has_description = false;
  bool has_pin_form = false;
  bool has_public = false, has_kdf = false, has_salt = false, has_cipher = false, has_nonce = false;
  size_t header_size = 0;
  for (;;) {
    header_size = lines.Position();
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
    } else if (name == kPinFormField && !has_pin_form) {
      ok = has_pin_form = value == kOpaqueStringName;
      parsed.pin_form = PinForm::kOpaqueString;
    } else if (sealed && name == kPublicKey && !has_public) {
      ok = has_public = ParseHex(value, seal.public_key.data(), seal.public_key.size()) &&
                        seal.public_key[0] == 0x04;
    } else if (sealed && name == kSealKdfField && !has_kdf) {
      ok = has_kdf = ParseKdf(value, &seal.kdf);
    } else if (sealed && name == kSealSalt && !has_salt) {
      ok = has_salt = ParseHex(value, seal.salt.data(), seal.salt.size());
    } else if (sealed && name == kSealCipher && !has_cipher) {
      ok = has_cipher = value == kCipherName;
    } else if (sealed && name == kSealNonce && !has_nonce) {
      ok = has_nonce = ParseHex(value, seal.nonce.data(), seal.nonce.size());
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
  if (sealed) {
    if (!(has_public && has_kdf && has_salt && has_cipher && has_nonce)) return false;
    parsed.seal = seal;
  }
  parsed.header.assign(reinterpret_cast<const char*>(text.data()), header_size);
  if (!ParsePem(&lines, line, &parsed)) return false;
  *key = std::move(parsed);
  return true;
}

}  // namespace ardo
