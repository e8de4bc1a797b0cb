#include "platform/linux/provider/key_file.h"

#include <algorithm>
#include <cstdint>

#include "encoding/base64.h"
#include "encoding/byte_cursor.h"
#include "platform/linux/base/text.h"

namespace ardo {
namespace {

constexpr char kMagic[] = "ardo-keychain key ";
constexpr size_t kPemLineLength = 64;

void Append(SecretBytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

// The next line of the file, without the "\n" that ends it.
bool NextLine(ByteCursor* text, std::string* line) {
  ByteCursor read;
  if (!text->ReadUntil('\n', &read)) return false;
  line->assign(read.AsText());
  return true;
}

bool SplitField(const std::string& line, std::string* name, std::string* value) {
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return false;
  *name = line.substr(0, colon);
  *value = line.substr(colon + 2);
  return true;
}

// The PEM body's lines up to `end_line`, joined: lines of 64 characters as
// SerializeKeyFile writes them, the last one 1 to 64. The body lines are key
// material, so they are only ever copied into memory that is wiped.
bool ReadPemBody(ByteCursor* text, const std::string& end_line, SecretBytes* body) {
  bool short_line_seen = false;
  for (;;) {
    ByteCursor line;
    if (!text->ReadUntil('\n', &line)) return false;
    if (line.Equals(end_line)) return true;
    if (short_line_seen || line.AtEnd() || line.size() > kPemLineLength) return false;
    short_line_seen = line.size() < kPemLineLength;
    body->insert(body->end(), line.data(), line.data() + line.size());
  }
}

// The body is one base64 text (RFC 7468 section 3), decoded whole: padding
// only at its very end, not at the end of any line before.
bool ParsePem(ByteCursor* text, const std::string& begin_line, KeyFile* key) {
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
  SecretBytes body;
  if (!ReadPemBody(text, "-----END " + key->pem_label + kDashes, &body) || !text->AtEnd()) {
    return false;
  }
  // The decoded key material never passes through a buffer that is not wiped.
  key->der.resize(Base64DecodedMaxSize(body.size()));
  size_t written = 0;
  const bool ok = Base64Decode(reinterpret_cast<const char*>(body.data()), body.size(),
                               key->der.data(), key->der.size(), &written);
  key->der.resize(ok ? written : 0);
  return ok && !key->der.empty();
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
  ByteCursor in(text.data(), text.size());
  std::string line;
  if (!NextLine(&in, &line)) return false;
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
    header_size = text.size() - in.size();
    if (!NextLine(&in, &line)) return false;
    if (line.compare(0, 5, "-----") == 0) break;
    KeyFileField field;
    if (!SplitField(line, &field.name, &field.value)) return false;
    parsed.fields.push_back(std::move(field));
  }
  parsed.header.assign(reinterpret_cast<const char*>(text.data()), header_size);
  if (!ParsePem(&in, line, &parsed)) return false;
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
