// The TSS2 PRIVATE KEY decoder on any bytes. Whatever it accepts, OpenSSL's
// DER parser reads as one whole SEQUENCE holding the same fields (and writes
// back unchanged: it was DER), and the encoder writes back byte for byte. The
// one exception: a blob without emptyAuth, which reads as FALSE, comes back
// with FALSE written out, and that form then stays as it is.
#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/der.h"
#include "platform/linux/tpm/tpm_key_blob.h"

namespace {

using ardo::SecretBytes;
using ardo::TssKeyBlob;

bool Same(const TssKeyBlob& a, const TssKeyBlob& b) {
  return a.parent == b.parent && a.empty_auth == b.empty_auth && a.public_blob == b.public_blob &&
         a.private_blob == b.private_blob;
}

bool HasEmptyAuth(const SecretBytes& der) {
  DerReader input(der.data(), der.size()), fields, oid;
  return input.Element(kDerSequence, &fields) && fields.Oid(&oid) && fields.PeekTag(DerContext(0));
}

bool SameBytes(const ASN1_STRING* string, const std::vector<uint8_t>& bytes) {
  return static_cast<size_t>(string->length) == bytes.size() &&
         (bytes.empty() || memcmp(string->data, bytes.data(), bytes.size()) == 0);
}

// OpenSSL's reading of the blob, field by field.
void CheckWithOpenSsl(const SecretBytes& der, const TssKeyBlob& key, bool has_empty_auth) {
  const uint8_t* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (seq == nullptr || p != der.data() + der.size()) abort();
  const int first = has_empty_auth ? 2 : 1;
  if (sk_ASN1_TYPE_num(seq) != first + 3) abort();

  const ASN1_TYPE* type = sk_ASN1_TYPE_value(seq, 0);
  char oid[64] = {};
  if (type->type != V_ASN1_OBJECT || OBJ_obj2txt(oid, sizeof oid, type->value.object, 1) <= 0 ||
      strcmp(oid, "2.23.133.10.1.3") != 0) {
    abort();
  }
  if (has_empty_auth) {
    // An element that OpenSSL does not know it keeps whole: [0] { BOOLEAN }.
    const std::vector<uint8_t> expected = {0xA0, 0x03, 0x01, 0x01,
                                           static_cast<uint8_t>(key.empty_auth ? 0xFF : 0x00)};
    if (!SameBytes(sk_ASN1_TYPE_value(seq, 1)->value.asn1_string, expected)) abort();
  }
  const ASN1_TYPE* parent = sk_ASN1_TYPE_value(seq, first);
  uint64_t value = 0;
  if (parent->type != V_ASN1_INTEGER ||
      ASN1_INTEGER_get_uint64(&value, parent->value.integer) != 1 || value != key.parent) {
    abort();
  }
  const ASN1_TYPE* public_blob = sk_ASN1_TYPE_value(seq, first + 1);
  const ASN1_TYPE* private_blob = sk_ASN1_TYPE_value(seq, first + 2);
  if (public_blob->type != V_ASN1_OCTET_STRING || private_blob->type != V_ASN1_OCTET_STRING ||
      !SameBytes(public_blob->value.octet_string, key.public_blob) ||
      !SameBytes(private_blob->value.octet_string, key.private_blob)) {
    abort();
  }

  uint8_t* theirs = nullptr;
  const int length = i2d_ASN1_SEQUENCE_ANY(seq, &theirs);
  if (length != static_cast<int>(der.size()) || memcmp(theirs, der.data(), der.size()) != 0) {
    abort();
  }
  OPENSSL_free(theirs);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SecretBytes der(data, data + size);
  TssKeyBlob key;
  if (!ardo::DecodeTssKey(der, &key)) return 0;
  const bool has_empty_auth = HasEmptyAuth(der);
  if (!has_empty_auth && key.empty_auth) abort();
  CheckWithOpenSsl(der, key, has_empty_auth);

  const SecretBytes written = ardo::EncodeTssKey(key);
  TssKeyBlob again;
  if (!ardo::DecodeTssKey(written, &again) || !Same(again, key)) abort();
  if (has_empty_auth && written != der) abort();
  if (!has_empty_auth && ardo::EncodeTssKey(again) != written) abort();
  return 0;
}
