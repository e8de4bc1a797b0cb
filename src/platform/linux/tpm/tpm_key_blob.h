// A TPM key as it is stored: the "TSS2 PRIVATE KEY" form that tpm2-tss-engine,
// tpm2-openssl and tpm2_encodeobject read and write (the TPMKey structure of
// the TPMKey ASN.1 module for TPM 2.0 key files):
//
//   TPMKey ::= SEQUENCE {
//     type       OBJECT IDENTIFIER,              -- id-loadablekey 2.23.133.10.1.3
//     emptyAuth  [0] EXPLICIT BOOLEAN OPTIONAL,
//     policy     [1] ..., secret [2] ..., authPolicy [3] ...  OPTIONAL
//     parent     INTEGER,
//     pubkey     OCTET STRING,                   -- marshalled TPM2B_PUBLIC
//     privkey    OCTET STRING }                  -- marshalled TPM2B_PRIVATE
//
// Keys without a policy are written and read here: with emptyAuth TRUE (no
// authorization value) or FALSE (the user's PIN).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/base/secret.h"

namespace ardo {

constexpr char kTssKeyPemLabel[] = "TSS2 PRIVATE KEY";

struct TssKeyBlob {
  // The parent's handle; TPM2_RH_OWNER (0x40000001) stands for the primary
  // key made from the standard storage template in the owner hierarchy.
  uint32_t parent = 0;
  // False when the key has an authorization value (a PIN) to be given.
  bool empty_auth = true;
  std::vector<uint8_t> public_blob;
  // Wrapped by the parent: only that TPM can open it.
  std::vector<uint8_t> private_blob;
};

// Empty only for a blob too long for a DER length (4 GiB), which no TPM
// blob comes near.
SecretBytes EncodeTssKey(const TssKeyBlob& key);

// False for anything but DER of a TPMKey with emptyAuth and none of the
// policy fields. An absent emptyAuth reads as FALSE, as tpm2-openssl reads it.
[[nodiscard]] bool DecodeTssKey(const SecretBytes& der, TssKeyBlob* key);

}  // namespace ardo
