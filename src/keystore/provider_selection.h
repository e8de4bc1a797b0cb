// Provider selection and the lookup of the one attestation key.
#pragma once

#include "platform/cng.h"

// The name of the one attestation key.
extern const CngChar kKeyName[];

// Each call below returns 0 with a handle to release, or a status with the
// out-handle set to 0: what a failed platform call left there is no handle.

// Opens the TPM-backed provider, else the software one; a failure gives the
// status of the software attempt.
[[nodiscard]] SECURITY_STATUS OpenKeyStorageProvider(NCRYPT_PROV_HANDLE* provider);

// Looks the attestation key up. Any nonzero status means "no such key".
[[nodiscard]] SECURITY_STATUS OpenAttestationKey(NCRYPT_PROV_HANDLE provider,
                                                 NCRYPT_KEY_HANDLE* key);

// Starts a new ECDSA P-256 attestation key that replaces any old one once
// it is finalized.
[[nodiscard]] SECURITY_STATUS CreateAttestationKey(NCRYPT_PROV_HANDLE provider,
                                                   NCRYPT_KEY_HANDLE* key);
