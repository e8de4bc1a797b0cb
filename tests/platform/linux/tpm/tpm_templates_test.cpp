#include "platform/linux/tpm/tpm_templates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ardo {
namespace {

// A P-256 point of 32-byte coordinates.
void SetPoint(TPMT_PUBLIC* area) {
  area->unique.ecc.x.size = 32;
  area->unique.ecc.y.size = 32;
  area->unique.ecc.x.buffer[0] = 0x11;
  area->unique.ecc.y.buffer[0] = 0x22;
}

using Change = std::function<void(TPMT_PUBLIC*)>;

TEST(TpmTemplateTest, OnlyTheProvidersSigningKeysAreSigningKeys) {
  const struct {
    const char* trace;
    bool with_pin;
    Change change;
    bool is_signing_key;
  } cases[] = {
      {"with a PIN", true, [](TPMT_PUBLIC*) {}, true},
      {"without a PIN", false, [](TPMT_PUBLIC*) {}, true},
      {"a shorter coordinate", true, [](TPMT_PUBLIC* a) { a->unique.ecc.x.size = 31; }, true},
      {"no point", true, [](TPMT_PUBLIC* a) { a->unique.ecc.x.size = 0; }, false},
      {"a coordinate of 33 bytes", true, [](TPMT_PUBLIC* a) { a->unique.ecc.y.size = 33; }, false},
      {"decrypt too", true, [](TPMT_PUBLIC* a) { a->objectAttributes |= TPMA_OBJECT_DECRYPT; },
       false},
      {"not bound to the TPM", false,
       [](TPMT_PUBLIC* a) { a->objectAttributes &= ~TPMA_OBJECT_FIXEDTPM; }, false},
      {"a policy", true, [](TPMT_PUBLIC* a) { a->authPolicy.size = 32; }, false},
      {"SHA-384 names", true, [](TPMT_PUBLIC* a) { a->nameAlg = TPM2_ALG_SHA384; }, false},
      {"ECDSA with SHA-1", true,
       [](TPMT_PUBLIC* a) { a->parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA1; },
       false},
      {"ECDAA", true,
       [](TPMT_PUBLIC* a) { a->parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDAA; }, false},
      {"P-384", true, [](TPMT_PUBLIC* a) { a->parameters.eccDetail.curveID = TPM2_ECC_NIST_P384; },
       false},
      {"a symmetric cipher", true,
       [](TPMT_PUBLIC* a) { a->parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES; }, false},
      {"a KDF", true,
       [](TPMT_PUBLIC* a) { a->parameters.eccDetail.kdf.scheme = TPM2_ALG_KDF1_SP800_56A; }, false},
      {"RSA", true, [](TPMT_PUBLIC* a) { a->type = TPM2_ALG_RSA; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    TPMT_PUBLIC area = SigningKeyTemplate(c.with_pin);
    SetPoint(&area);
    c.change(&area);
    EXPECT_EQ(IsSigningKey(area), c.is_signing_key);
    EXPECT_FALSE(IsStorageKey(area));
  }
}

// The TCG provisioning guidance's ECC P-256 storage key, as tpm2-tools makes
// it with -G ecc256:aes128cfb and the attributes
// restricted|decrypt|fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda.
TPMT_PUBLIC StandardStorageKey() {
  TPMT_PUBLIC area = {};
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = 0x30472;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  area.parameters.eccDetail.symmetric.keyBits.aes = 128;
  area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return area;
}

TEST(TpmTemplateTest, OnlyTheStandardStorageKeyIsTheStorageKey) {
  const struct {
    const char* trace;
    Change change;
    bool is_storage_key;
  } cases[] = {
      {"as provisioned", [](TPMT_PUBLIC* a) { SetPoint(a); }, true},
      {"AES-256", [](TPMT_PUBLIC* a) { a->parameters.eccDetail.symmetric.keyBits.aes = 256; },
       false},
      {"CTR mode",
       [](TPMT_PUBLIC* a) { a->parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CTR; }, false},
      {"a signing scheme",
       [](TPMT_PUBLIC* a) {
         a->parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
         a->parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
       },
       false},
      // A password of its own is no attribute; dictionary-attack counting is.
      {"counted against the lockout",
       [](TPMT_PUBLIC* a) { a->objectAttributes &= ~TPMA_OBJECT_NODA; }, false},
      {"a policy", [](TPMT_PUBLIC* a) { a->authPolicy.size = 32; }, false},
      {"P-384", [](TPMT_PUBLIC* a) { a->parameters.eccDetail.curveID = TPM2_ECC_NIST_P384; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    TPMT_PUBLIC area = StandardStorageKey();
    c.change(&area);
    EXPECT_EQ(IsStorageKey(area), c.is_storage_key);
    EXPECT_FALSE(IsSigningKey(area));
  }
}

}  // namespace
}  // namespace ardo
