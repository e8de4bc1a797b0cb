// DerEncodeSignature and DerEncodeInteger against OpenSSL's DER parser: the
// encoding parses completely, holds exactly the input numbers, and is what
// OpenSSL itself encodes for them (DER has one encoding per value).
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 64) CheckSignature(data);
  // Any other length is refused.
  if (size != 64 && !DerEncodeSignature(data, static_cast<uint32_t>(size)).empty()) abort();
  // Its contract: at least one byte, and short enough for the short length form.
  if (size >= 1 && size <= 126) CheckInteger(data, static_cast<int32_t>(size));
  return 0;
}
