// DerEncodeSignature and DerEncodeInteger against OpenSSL's DER parser: the
// encoding parses completely, holds exactly the input numbers, and is what
// OpenSSL itself encodes for them (DER has one encoding per value). And the
// reader: whatever element it accepts, OpenSSL reads as one whole element,
// and the builder writes it back byte for byte.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoding/der.h"

namespace {

void CheckSignature(const uint8_t* raw) {
  const ByteBuffer der = DerEncodeSignature(raw, 64);
  const uint8_t* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr || p != der.data() + der.size()) abort();
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  if (BN_cmp(ECDSA_SIG_get0_r(sig), r) != 0 || BN_cmp(ECDSA_SIG_get0_s(sig), s) != 0) abort();
  uint8_t* theirs = nullptr;
  const int size = i2d_ECDSA_SIG(sig, &theirs);
  if (size != static_cast<int>(der.size()) || memcmp(theirs, der.data(), der.size()) != 0) abort();
  OPENSSL_free(theirs);
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
}

void CheckInteger(const uint8_t* magnitude, int32_t length) {
  const ByteBuffer der = DerEncodeInteger(magnitude, length);
  const uint8_t* p = der.data();
  ASN1_INTEGER* value = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
  if (value == nullptr || p != der.data() + der.size()) abort();
  BIGNUM* ours = ASN1_INTEGER_to_BN(value, nullptr);
  BIGNUM* expected = BN_bin2bn(magnitude, length, nullptr);
  if (ours == nullptr || BN_is_negative(ours) || BN_cmp(ours, expected) != 0) abort();
  uint8_t* theirs = nullptr;
  const int size = i2d_ASN1_INTEGER(value, &theirs);
  if (size != static_cast<int>(der.size()) || memcmp(theirs, der.data(), der.size()) != 0) abort();
  OPENSSL_free(theirs);
  BN_free(ours);
  BN_free(expected);
  ASN1_INTEGER_free(value);
}

}  // namespace

// The reader accepts an element only in its one DER form.
void CheckReader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  DerReader reader(data, size);
  DerReader content;
  if (!reader.Element(data[0], &content)) return;
  const size_t whole = size - reader.size();
  ByteBuffer again;
  DerBuilder<ByteBuffer> der(&again);
  der.Primitive(data[0], content.data(), content.size());
  if (!der.Finish() || again.size() != whole || memcmp(again.data(), data, whole) != 0) abort();
  long length = 0;
  int tag = 0, tag_class = 0;
  const uint8_t* p = data;
  const int flags = ASN1_get_object(&p, &length, &tag, &tag_class, static_cast<long>(size));
  if ((flags & 0x80) != 0 || static_cast<size_t>(length) != content.size() || p != content.data()) {
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 64) CheckSignature(data);
  // Any other length is refused.
  if (size != 64 && !DerEncodeSignature(data, static_cast<uint32_t>(size)).empty()) abort();
  // DerEncodeInteger takes at least one byte and refuses exactly the numbers
  // whose content needs the long length form.
  if (size >= 1 && size <= INT32_MAX) {
    size_t skip = 0;
    bool pad = false;
    if (!DerUnsignedIntegerContent(data, size, &skip, &pad)) abort();
    if (size - skip + (pad ? 1 : 0) <= 127) {
      CheckInteger(data, static_cast<int32_t>(size));
    } else if (!DerEncodeInteger(data, static_cast<int32_t>(size)).empty()) {
      abort();
    }
  }
  CheckReader(data, size);
  return 0;
}
