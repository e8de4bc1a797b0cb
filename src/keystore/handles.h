// Scoped key storage and hash handles, after wil's unique_ncrypt_prov and
// unique_ncrypt_key. Provider and key are distinct types, so that neither can
// be handed on as the other.
#pragma once

#include "platform/cng.h"
#include "platform/unique_any.h"

inline void FreeProvider(NCRYPT_PROV_HANDLE provider) { (void)NCryptFreeObject(provider); }
inline void FreeKey(NCRYPT_KEY_HANDLE key) { (void)NCryptFreeObject(key); }
inline void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) {
  (void)BCryptCloseAlgorithmProvider(algorithm, 0);
}

using UniqueProvider = UniqueAny<NCRYPT_PROV_HANDLE, FreeProvider>;
using UniqueKey = UniqueAny<NCRYPT_KEY_HANDLE, FreeKey>;
using UniqueAlgorithm = UniqueAny<BCRYPT_ALG_HANDLE, CloseAlgorithm>;
