#include "platform/linux/provider/key_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encoding/base64.h"
#include "platform/linux/base/text.h"

namespace ardo {
namespace {

constexpr char kMagic[] = "ardo-keychain key ";
constexpr size_t kPemLineLength = 64;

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
  std::string out = kMagic + std::to_string(key.version) + "\n";
  for (const KeyFileField& field : key.fields) out += field.name + ": " + field.value + "\n";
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
  if (!lines.Next(&line)) return false;
  KeyFile parsed;
  if (line == kMagic + std::to_string(kPlainKeyFileVersion)) {
    parsed.version = kPlainKeyFileVersion;
  } else if (line == kMagic + std::to_string(kSealedKeyFileVersion)) {
    parsed.version = kSealedKeyFileVersion;
  } else {
    return false;
  }
  size_t header_size = 0;
  for (;;) {
    header_size = lines.Position();
    if (!lines.Next(&line)) return false;
    if (line.compare(0, 5, "-----") == 0) break;
    KeyFileField field;
    if (!SplitField(line, &field.name, &field.value)) return false;
    parsed.fields.push_back(std::move(field));
  }
  parsed.header.assign(reinterpret_cast<const char*>(text.data()), header_size);
  if (!ParsePem(&lines, line, &parsed)) return false;
  *key = std::move(parsed);
  return true;
}

bool TakeFields(std::vector<KeyFileField>* fields, const std::vector<FieldReader>& readers) {
  std::vector<bool> seen(readers.size(), false);
  std::vector<KeyFileField> rest;
  for (const KeyFileField& field : *fields) {
    size_t i = 0;
    while (i < readers.size() && field.name != readers[i].name) ++i;
    if (i == readers.size()) {
      rest.push_back(field);
      continue;
    }
    if (seen[i] || !readers[i].read(field.value)) return false;
    seen[i] = true;
  }
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].required && !seen[i]) return false;
  }
  *fields = std::move(rest);
  return true;
}

bool ReadFields(std::vector<KeyFileField> fields, const std::vector<FieldReader>& readers) {
  return TakeFields(&fields, readers) && fields.empty();
}

bool ParseDecimal(const std::string& text, uint32_t* value) {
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

std::string LowerHex(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) AppendHex(&out, data[i], 2, HexCase::kLower);
  return out;
}

bool ParseLowerHex(const std::string& text, uint8_t* out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexDigitValue(text[2 * i], HexCase::kLower);
    const int low = HexDigitValue(text[2 * i + 1], HexCase::kLower);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace ardo
