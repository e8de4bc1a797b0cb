// The steps that several handlers take in the same words: opening the
// provider and the key, and printing the public key. Each writes the
// handler's failure line itself, so a handler reads as its verbs.
#pragma once

#include "keystore/handles.h"

// Opens the key storage provider. On failure writes
// "ERROR:<failure> (0x%08lx)" and returns false.
[[nodiscard]] bool OpenProviderOrSay(UniqueProvider* provider,
                                     const char* failure = "Cannot open key storage provider");

// Opens the provider and the attestation key in it. On failure writes the
// provider's line or the key-not-found line and returns false; what was
// opened is released by its owner, after the line.
[[nodiscard]] bool OpenKeyOrSay(UniqueProvider* provider, UniqueKey* key);

// Writes "OK:" and the key's SubjectPublicKeyInfo in base64, or the export
// failure line. Returns the exit code. Borrows the handle.
int PrintPublicKey(NCRYPT_KEY_HANDLE key);
