// The public areas this provider makes keys from, and the checks that a key
// from the TPM or from a file has one of their forms.
#pragma once

#include "platform/linux/tpm/tpm_library.h"

namespace ardo {

// The template that tpm2-tss-engine and tpm2-openssl use for the parent
// TPM2_RH_OWNER of a "TSS2 PRIVATE KEY": the TCG storage primary key for ECC
// P-256 with AES-128-CFB, empty unique field.
TPM2B_PUBLIC StorageKeyTemplate();

// The template of the keys this provider creates: ECC P-256, signing only,
// ECDSA with SHA-256, generated in and bound to the TPM, no policy. A key
// without a PIN is exempt from dictionary-attack counting (it has no secret
// to guess, and failures must never lock the TPM); a key with one is not.
const TPMT_PUBLIC& SigningKeyTemplate(bool with_pin);

// Whether a key of the template has a PIN, as its attributes say: only a key
// with one counts towards the dictionary-attack lockout.
[[nodiscard]] bool KeyHasPin(const TPMT_PUBLIC& area);

// Whether `area` is a signing key of the template (with or without a PIN, as
// KeyHasPin says) with a P-256 point whose coordinates fit 32 bytes.
[[nodiscard]] bool IsSigningKey(const TPMT_PUBLIC& area);

// Whether `area` has the storage key template's type, attributes and
// parameters (whatever its point).
[[nodiscard]] bool IsStorageKey(const TPMT_PUBLIC& area);

}  // namespace ardo
