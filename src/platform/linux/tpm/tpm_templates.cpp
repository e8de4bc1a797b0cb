#include "platform/linux/tpm/tpm_templates.h"

#include "platform/linux/base/p256.h"

namespace ardo {
namespace {

TPMT_PUBLIC MakeSigningKeyTemplate(bool with_pin) {
  TPMT_PUBLIC area = {};
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_SIGN_ENCRYPT;
  if (!with_pin) area.objectAttributes |= TPMA_OBJECT_NODA;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  ecc.scheme.scheme = TPM2_ALG_ECDSA;
  ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return area;
}

// Whether `area` has `want`'s type, name algorithm, attributes, empty policy
// and ECC parameters; the point is the key's own. A union's member counts
// only where its selector says that it is there.
bool HasTemplateForm(const TPMT_PUBLIC& area, const TPMT_PUBLIC& want) {
  const TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  const TPMS_ECC_PARMS& want_ecc = want.parameters.eccDetail;
  const bool symmetric_same = ecc.symmetric.algorithm == want_ecc.symmetric.algorithm &&
                              (want_ecc.symmetric.algorithm == TPM2_ALG_NULL ||
                               (ecc.symmetric.keyBits.sym == want_ecc.symmetric.keyBits.sym &&
                                ecc.symmetric.mode.sym == want_ecc.symmetric.mode.sym));
  const bool scheme_same =
      ecc.scheme.scheme == want_ecc.scheme.scheme &&
      (want_ecc.scheme.scheme == TPM2_ALG_NULL ||
       ecc.scheme.details.anySig.hashAlg == want_ecc.scheme.details.anySig.hashAlg);
  const bool kdf_same = ecc.kdf.scheme == want_ecc.kdf.scheme &&
                        (want_ecc.kdf.scheme == TPM2_ALG_NULL ||
                         ecc.kdf.details.mgf1.hashAlg == want_ecc.kdf.details.mgf1.hashAlg);
  return area.type == TPM2_ALG_ECC && area.type == want.type && area.nameAlg == want.nameAlg &&
         area.objectAttributes == want.objectAttributes && area.authPolicy.size == 0 &&
         symmetric_same && scheme_same && ecc.curveID == want_ecc.curveID && kdf_same;
}

}  // namespace

TPM2B_PUBLIC StorageKeyTemplate() {
  TPM2B_PUBLIC in = {};
  TPMT_PUBLIC& area = in.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
  TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return in;
}

const TPMT_PUBLIC& SigningKeyTemplate(bool with_pin) {
  static const TPMT_PUBLIC without = MakeSigningKeyTemplate(false);
  static const TPMT_PUBLIC with = MakeSigningKeyTemplate(true);
  return with_pin ? with : without;
}

bool KeyHasPin(const TPMT_PUBLIC& area) { return (area.objectAttributes & TPMA_OBJECT_NODA) == 0; }

bool IsSigningKey(const TPMT_PUBLIC& area) {
  const TPM2B_ECC_PARAMETER& x = area.unique.ecc.x;
  const TPM2B_ECC_PARAMETER& y = area.unique.ecc.y;
  return HasTemplateForm(area, SigningKeyTemplate(KeyHasPin(area))) && x.size > 0 &&
         x.size <= kP256CoordinateSize && y.size > 0 && y.size <= kP256CoordinateSize;
}

bool IsStorageKey(const TPMT_PUBLIC& area) {
  static const TPMT_PUBLIC want = StorageKeyTemplate().publicArea;
  return HasTemplateForm(area, want);
}

}  // namespace ardo
