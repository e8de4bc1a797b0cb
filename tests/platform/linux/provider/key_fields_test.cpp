// The key file container (provider/key_file.h) with the fields that every key
// has (provider/key_fields.h), as a key without fields of its own (a plain
// software key, a TPM key) reads and writes them.
#include "platform/linux/provider/key_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/provider/key_file.h"

namespace {

using ardo::KeyHeader;
using ardo::PinForm;
using ardo::SecretBytes;

SecretBytes Text(const std::string& s) { return SecretBytes(s.begin(), s.end()); }
std::string String(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

struct Key {
  KeyHeader header;
  PinForm pin_form = PinForm::kRawBytes;
  std::string pem_label;
  SecretBytes der;
};

SecretBytes Write(const Key& key) {
  ardo::KeyFile file;
  ardo::WriteKeyHeader(key.header, &file);
  ardo::WritePinForm(key.pin_form, &file);
  file.pem_label = key.pem_label;
  file.der = key.der;
  return ardo::SerializeKeyFile(file);
}

bool Read(const SecretBytes& text, Key* key) {
  ardo::KeyFile file;
  Key read;
  if (!ardo::ParseKeyFile(text, &file) || !ardo::TakeKeyHeader(&file, &read.header) ||
      file.version != ardo::kPlainKeyFileVersion ||
      !ardo::ReadFields(file.fields, {ardo::PinFormReader(&read.pin_form)})) {
    return false;
  }
  read.pem_label = file.pem_label;
  read.der = file.der;
  *key = std::move(read);
  return true;
}

Key Sample() {
  Key key;
  key.header.algorithm = "ECDSA_P256";
  ardo::UiPolicy policy;
  policy.version = 1;
  policy.flags = 1;
  policy.creation_title = u"Ardo CLI";
  policy.description = u"Biometric key: caf\u00e9 \U0001F511 100% sure";
  key.header.ui_policy = policy;
  key.pem_label = "EC PRIVATE KEY";
  for (int i = 0; i < 121; ++i) key.der.push_back(static_cast<uint8_t>(i * 7));
  return key;
}

TEST(KeyFileTest, RoundTripsEveryField) {
  const Key original = Sample();
  const SecretBytes text = Write(original);
  Key parsed;
  ASSERT_TRUE(Read(text, &parsed)) << String(text);
  EXPECT_EQ(parsed.header.algorithm, original.header.algorithm);
  ASSERT_TRUE(parsed.header.ui_policy.has_value());
  EXPECT_EQ(parsed.header.ui_policy->version, 1u);
  EXPECT_EQ(parsed.header.ui_policy->flags, 1u);
  EXPECT_EQ(parsed.header.ui_policy->creation_title, original.header.ui_policy->creation_title);
  EXPECT_EQ(parsed.header.ui_policy->description, original.header.ui_policy->description);
  EXPECT_FALSE(parsed.header.ui_policy->friendly_name.has_value());
  EXPECT_EQ(parsed.pem_label, original.pem_label);
  EXPECT_EQ(parsed.der, original.der);

  Key no_policy = Sample();
  no_policy.header.ui_policy.reset();
  ASSERT_TRUE(Read(Write(no_policy), &parsed));
  EXPECT_FALSE(parsed.header.ui_policy.has_value());
}

// A key whose PIN is prepared says so after its policy; one without the line
// reads as a PIN of raw bytes, and is written back byte for byte.
TEST(KeyFileTest, ThePinFormHasALineOfItsOwn) {
  Key prepared = Sample();
  prepared.pin_form = PinForm::kOpaqueString;
  const std::string text = String(Write(prepared));
  const size_t policy_end = text.find("\n", text.find("ui-policy-description: "));
  const std::string line = "\npin-form: opaquestring\n-----BEGIN ";
  EXPECT_EQ(text.substr(policy_end, line.size()), line) << text;
  Key parsed;
  ASSERT_TRUE(Read(Text(text), &parsed));
  EXPECT_EQ(parsed.pin_form, PinForm::kOpaqueString);

  const std::string raw = String(Write(Sample()));
  EXPECT_EQ(raw.find("pin-form"), std::string::npos);
  ASSERT_TRUE(Read(Text(raw), &parsed));
  EXPECT_EQ(parsed.pin_form, PinForm::kRawBytes);
  EXPECT_EQ(String(Write(parsed)), raw);

  // Only the one form this program writes, once.
  for (const char* extra : {"pin-form: opaquestring\npin-form: opaquestring\n", "pin-form: raw\n",
                            "pin-form: OpaqueString\n", "pin-form: \n"}) {
    SCOPED_TRACE(extra);
    std::string changed = raw;
    changed.insert(changed.find("-----BEGIN"), extra);
    EXPECT_FALSE(Read(Text(changed), &parsed));
  }
}

TEST(KeyFileTest, EveryTruncationIsNoKey) {
  const std::string text = String(Write(Sample()));
  for (size_t length = 0; length < text.size(); ++length) {
    Key parsed;
    EXPECT_FALSE(Read(Text(text.substr(0, length)), &parsed)) << length;
  }
}

TEST(KeyFileTest, RefusesMalformedFiles) {
  const std::string good = String(Write(Sample()));
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const struct {
    const char* trace;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"zeros", std::string(400, '\0')},
      {"other magic", replace("ardo-keychain key 1", "ardo-keychain key 2")},
      {"no algorithm", replace("algorithm: ECDSA_P256\n", "")},
      {"unknown field", replace("algorithm: ECDSA_P256\n", "algorithm: ECDSA_P256\ncolour: red\n")},
      {"repeated field",
       replace("ui-policy-flags: 1\n", "ui-policy-flags: 1\nui-policy-flags: 1\n")},
      {"partial policy", replace("ui-policy-flags: 1\n", "")},
      {"flags not a number", replace("ui-policy-flags: 1", "ui-policy-flags: 0x1")},
      {"flags too big", replace("ui-policy-flags: 1", "ui-policy-flags: 4294967296")},
      {"raw space in text", replace("Ardo%20CLI", "Ardo CLI")},
      {"bad escape", replace("Ardo%20CLI", "Ardo%2GCLI")},
      {"escape cut short", replace("Ardo%20CLI", "Ardo%2")},
      {"invalid UTF-8", replace("Ardo%20CLI", "Ardo%C0%AF")},
      {"mismatched END", replace("-----END EC PRIVATE KEY-----", "-----END PRIVATE KEY-----")},
      {"bad base64",
       replace("-----BEGIN EC PRIVATE KEY-----\n", "-----BEGIN EC PRIVATE KEY-----\n!")},
      {"trailing data", good + "more\n"},
      {"no final newline", good.substr(0, good.size() - 1)},
      {"CRLF", replace("\n", "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Key parsed;
    EXPECT_FALSE(Read(Text(c.text), &parsed));
  }
}

// The container alone, around a PEM body of the given lines.
bool ParseBody(const std::string& body, SecretBytes* der) {
  const std::string text =
      "ardo-keychain key 1\nalgorithm: ECDSA_P256\n"
      "-----BEGIN EC PRIVATE KEY-----\n" +
      body + "-----END EC PRIVATE KEY-----\n";
  ardo::KeyFile file;
  if (!ardo::ParseKeyFile(Text(text), &file)) return false;
  *der = file.der;
  return true;
}

// The body is one base64 text cut into lines: padding only at its very end.
TEST(KeyFileTest, ReadsThePemBodyAsOneBase64Text) {
  const std::string full(64, 'A');                                // 48 zero bytes
  const std::string full_padded = std::string(60, 'A') + "AA==";  // 46 zero bytes
  const struct {
    const char* trace;
    std::string body;
    bool ok;
    size_t zeros;  // the zero bytes it holds
  } cases[] = {
      {"one short line", "AAAA\n", true, 3},
      {"one short padded line", "AA==\n", true, 1},
      {"one full line", full + "\n", true, 48},
      {"a full padded line at the end", full + "\n" + full_padded + "\n", true, 94},
      {"full lines, then a short padded one", full + "\n" + full + "\nAAA=\n", true, 98},
      {"padding at the end of a full line inside", full_padded + "\nAAAA\n", false, 0},
      {"padding at the end of a full line, then a full one", full_padded + "\n" + full + "\n",
       false, 0},
      {"padding inside a line", "AA==AAAA\n", false, 0},
      {"a short line inside", "AAAA\n" + full + "\n", false, 0},
      {"a line of 65", full + "A\n", false, 0},
      {"an empty line", full + "\n\nAAAA\n", false, 0},
      {"no body", "", false, 0},
      {"a group cut at the end", full + "\nAAA\n", false, 0},
      {"unused bits set", "AB==\n", false, 0},
      {"white space", "AA AA\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    SecretBytes der;
    ASSERT_EQ(ParseBody(c.body, &der), c.ok);
    if (c.ok) {
      EXPECT_EQ(der, SecretBytes(c.zeros, 0));
    }
  }
}

// Every length of key material, as the writer breaks its base64 into lines.
TEST(KeyFileTest, ReadsEveryBodyTheWriterMakes) {
  for (size_t size = 1; size <= 200; ++size) {
    SCOPED_TRACE(size);
    Key key = Sample();
    key.der.resize(size, 0xA5);
    Key parsed;
    ASSERT_TRUE(Read(Write(key), &parsed));
    EXPECT_EQ(parsed.der, key.der);
  }
}

}  // namespace
