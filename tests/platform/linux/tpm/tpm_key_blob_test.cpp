/*
 * Checks the DER form of a TPM key in both directions. Sample makes a TssKeyBlob of chosen sizes,
 * EncodeTssKey turns it into bytes, and OpenSSL's parser reads these on its own before
 * DecodeTssKey has to give back the same fields. The rejection test instead edits one good
 * encoding at fixed offsets and expects each result to be refused. Its last step is the exception:
 * a key without emptyAuth is read, with the flag false.
 */
#include "platform/linux/tpm/tpm_key_blob.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <functional>
#include <string>
#include <vector>

namespace ardo {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts up from the seed and wraps after 0xFF, so a blob that was shifted or cut would not
// compare equal.
Bytes Filled(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i);
  return out;
}

TssKeyBlob Sample(size_t public_size, size_t private_size, uint32_t parent = 0x40000001,
                  bool empty_auth = true) {
  TssKeyBlob key;
  key.parent = parent;
  key.empty_auth = empty_auth;
  // The two seeds differ so that swapped blobs are noticed even at equal sizes, as in the 600/600
  // sample.
  key.public_blob = Filled(public_size, 0x11);
  key.private_blob = Filled(private_size, 0x77);
  return key;
}

// What OpenSSL's own DER parser reads from an encoding.
void ExpectOpenSslReads(const SecretBytes& der, const TssKeyBlob& key) {
  const uint8_t* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(seq, nullptr);
  // The parser moves p past what it has read, so this shows that nothing follows the SEQUENCE.
  EXPECT_EQ(p, der.data() + der.size());
  ASSERT_EQ(sk_ASN1_TYPE_num(seq), 5);
  char oid[64] = {};
  ASSERT_EQ(sk_ASN1_TYPE_value(seq, 0)->type, V_ASN1_OBJECT);
  // The final 1 asks for the dotted numbers even where OpenSSL has a name for the OID.
  OBJ_obj2txt(oid, sizeof oid, sk_ASN1_TYPE_value(seq, 0)->value.object, 1);
  EXPECT_STREQ(oid, "2.23.133.10.1.3");
  // OpenSSL keeps a context-tagged element whole, header included. Hence five bytes are compared:
  // A0 03 around the BOOLEAN 01 01, then FF for true or 00 for false.
  const ASN1_STRING* empty_auth = sk_ASN1_TYPE_value(seq, 1)->value.asn1_string;
  EXPECT_EQ(Bytes(empty_auth->data, empty_auth->data + empty_auth->length),
            (Bytes{0xA0, 0x03, 0x01, 0x01, static_cast<uint8_t>(key.empty_auth ? 0xFF : 0x00)}));
  uint64_t parent = 0;
  ASSERT_EQ(sk_ASN1_TYPE_value(seq, 2)->type, V_ASN1_INTEGER);
  ASSERT_EQ(ASN1_INTEGER_get_uint64(&parent, sk_ASN1_TYPE_value(seq, 2)->value.integer), 1);
  EXPECT_EQ(parent, key.parent);
  for (int i = 3; i < 5; ++i) {
    const ASN1_TYPE* field = sk_ASN1_TYPE_value(seq, i);
    ASSERT_EQ(field->type, V_ASN1_OCTET_STRING);
    const Bytes& want = i == 3 ? key.public_blob : key.private_blob;
    EXPECT_EQ(Bytes(field->value.octet_string->data,
                    field->value.octet_string->data + field->value.octet_string->length),
              want);
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
}

TEST(TssKeyBlobTest, EncodesWhatOpenSslReadsAndDecodesItBack) {
  // Short and both long length forms, parents with and without the
  // INTEGER's sign byte, keys with and without a PIN.
  const TssKeyBlob cases[] = {
      Sample(90, 126),
      Sample(0x7F, 0x80),
      Sample(0xFF, 0x100),
      Sample(90, 126, 0x81000001),
      Sample(1, 1, 0),
      Sample(600, 600, 0x7F),
      Sample(90, 126, 0x40000001, false),
  };
  // In numbers: a blob of 127 bytes has the length byte 7F, one of 128 has 81 80, and one of 256
  // has 82 01 00. Parent 0x81000001 has its top bit set and so becomes 02 05 00 81 00 00 01, while
  // parent 0 is 02 01 00.
  for (const auto& key : cases) {
    SCOPED_TRACE(std::to_string(key.public_blob.size()) + "/" +
                 std::to_string(key.private_blob.size()) + " parent " + std::to_string(key.parent) +
                 (key.empty_auth ? "" : " with a PIN"));
    const SecretBytes der = EncodeTssKey(key);
    ExpectOpenSslReads(der, key);
    TssKeyBlob decoded;
    ASSERT_TRUE(DecodeTssKey(der, &decoded));
    EXPECT_EQ(decoded.parent, key.parent);
    EXPECT_EQ(decoded.empty_auth, key.empty_auth);
    EXPECT_EQ(decoded.public_blob, key.public_blob);
    EXPECT_EQ(decoded.private_blob, key.private_blob);
  }
}

TEST(TssKeyBlobTest, RejectsEverythingElse) {
  // The body is 8 + 5 + 6 + 92 + 128 = 239 bytes, so the header is 30 81 EF. The edits below rely
  // on this three-byte header, with the whole length in byte 2; other sample sizes could break
  // both that and the offsets.
  const SecretBytes good = EncodeTssKey(Sample(90, 126));
  ASSERT_EQ(good[1], 0x81);  // a long-form length
  // Offsets: 0 SEQUENCE, 3 OID, 11 [0] emptyAuth, 16 INTEGER parent, 22 pubkey.
  auto changed = [&](const std::function<void(SecretBytes*)>& change) {
    SecretBytes der = good;
    change(&der);
    return der;
  };
  // Replaces the given number of bytes at an offset and sets the outer length again, so that a
  // refusal is due to the edit and not to a wrong total. Inserting the 4 policy bytes gives 246 -
  // 3 = 243, or F3. The body must stay between 128 and 255 bytes for the one length byte to hold
  // it.
  auto with_body = [&](size_t at, const Bytes& insert, size_t remove) {
    SecretBytes der = good;
    der.erase(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + remove));
    der.insert(der.begin() + static_cast<long>(at), insert.begin(), insert.end());
    der[2] = static_cast<uint8_t>(der.size() - 3);
    return der;
  };
  // The parent cases replace the six bytes 02 04 40 00 00 01. The one above 32 bits is 2^32, the
  // first value too large, and the padded one has a 00 that DER forbids because 0x40 leaves the
  // sign bit clear.
  const struct {
    const char* trace;
    SecretBytes der;
  } cases[] = {
      {"empty", {}},
      {"truncated", SecretBytes(good.begin(), good.end() - 1)},
      {"trailing byte", changed([](SecretBytes* d) { d->push_back(0); })},
      {"not a sequence", changed([](SecretBytes* d) { (*d)[0] = 0x31; })},
      {"long form for a short length", with_body(4, {0x81, 0x06}, 1)},
      {"indefinite length", changed([](SecretBytes* d) { (*d)[1] = 0x80; })},
      {"other type OID", changed([](SecretBytes* d) { (*d)[10] = 0x04; })},  // importablekey
      {"emptyAuth not DER", changed([](SecretBytes* d) { (*d)[15] = 0x01; })},
      {"emptyAuth not a BOOLEAN", changed([](SecretBytes* d) { (*d)[13] = 0x02; })},
      {"policy present", with_body(16, {0xA1, 0x02, 0x30, 0x00}, 0)},
      {"secret present", with_body(16, {0xA2, 0x02, 0x04, 0x00}, 0)},
      {"negative parent", with_body(16, {0x02, 0x01, 0xFF}, 6)},
      {"parent above 32 bits", with_body(16, {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, 6)},
      {"padded parent", with_body(16, {0x02, 0x05, 0x00, 0x40, 0x00, 0x00, 0x01}, 6)},
      {"extra field", changed([](SecretBytes* d) {
         // An empty OCTET STRING after the private blob, two bytes that the outer length takes in:
         // EF becomes F1.
         d->insert(d->end(), {0x04, 0x00});
         (*d)[2] = static_cast<uint8_t>((*d)[2] + 2);
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    TssKeyBlob key;
    EXPECT_FALSE(DecodeTssKey(c.der, &key));
  }

  // A missing emptyAuth is no promise that the key has none: it wants its PIN.
  TssKeyBlob key;
  // Cuts bytes 11 to 15, and the outer length drops from EF to EA.
  ASSERT_TRUE(DecodeTssKey(with_body(11, {}, 5), &key));
  EXPECT_FALSE(key.empty_auth);
  EXPECT_EQ(key.public_blob, Sample(90, 126).public_blob);
}

}  // namespace
}  // namespace ardo
