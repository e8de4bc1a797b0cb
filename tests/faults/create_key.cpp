// Creates the program's key with the service's NCryptCreatePersistedKey
// without NCRYPT_OVERWRITE_KEY_FLAG, which the program itself never does: the
// store's write that must not replace an existing key. A plain key, so no
// dialog. Prints the status of the creation as 8 hex digits.
#include <cstdio>

#include "platform/cng.h"

int main() {
  NCRYPT_PROV_HANDLE provider = 0;
  SECURITY_STATUS status = NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0);
  if (status == ERROR_SUCCESS) {
    NCRYPT_KEY_HANDLE key = 0;
    status = NCryptCreatePersistedKey(provider, &key, NCRYPT_ECDSA_P256_ALGORITHM,
                                      CNG_TEXT("ardo-cli-attestation"), 0, 0);
    if (status == ERROR_SUCCESS) {
      status = NCryptFinalizeKey(key, 0);
      NCryptFreeObject(key);
    }
    NCryptFreeObject(provider);
  }
  printf("%08x\n", static_cast<unsigned>(status));
  return status == ERROR_SUCCESS ? 0 : 1;
}
