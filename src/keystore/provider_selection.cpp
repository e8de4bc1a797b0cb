#include "keystore/provider_selection.h"

const CngChar kKeyName[] = CNG_TEXT("ardo-cli-attestation");

namespace {

SECURITY_STATUS HandleOrZero(SECURITY_STATUS status, NCRYPT_HANDLE* handle) {
  if (status != ERROR_SUCCESS) *handle = 0;
  return status;
}

}  // namespace

SECURITY_STATUS OpenKeyStorageProvider(NCRYPT_PROV_HANDLE* provider) {
  if (NCryptOpenStorageProvider(provider, MS_PLATFORM_CRYPTO_PROVIDER, 0) == ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  return HandleOrZero(NCryptOpenStorageProvider(provider, MS_KEY_STORAGE_PROVIDER, 0), provider);
}

SECURITY_STATUS OpenAttestationKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key) {
  return HandleOrZero(NCryptOpenKey(provider, key, kKeyName, 0, 0), key);
}

SECURITY_STATUS CreateAttestationKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key) {
  return HandleOrZero(NCryptCreatePersistedKey(provider, key, NCRYPT_ECDSA_P256_ALGORITHM, kKeyName,
                                               0, NCRYPT_OVERWRITE_KEY_FLAG),
                      key);
}
