#include "commands/handler_steps.h"

#include "encoding/base64.h"
#include "keystore/provider_selection.h"
#include "keystore/spki_export.h"
#include "output/output.h"

bool OpenProviderOrSay(UniqueProvider* provider, const char* failure) {
  const SECURITY_STATUS status = OpenKeyStorageProvider(provider->put());
  if (status == ERROR_SUCCESS) return true;
  WriteLine(OutputStream::kOut, "ERROR:%s (0x%08lx)\n", failure, StatusValue(status));
  return false;
}

bool OpenKeyOrSay(UniqueProvider* provider, UniqueKey* key) {
  if (!OpenProviderOrSay(provider)) return false;
  if (OpenAttestationKey(provider->get(), key->put()) == ERROR_SUCCESS) return true;
  WriteLine(OutputStream::kOut,
            "ERROR:Attestation key not found. Run setup to generate a new key.\n");
  return false;
}

int PrintPublicKey(NCRYPT_KEY_HANDLE key) {
  const ByteBuffer spki = ExportPublicKeySpki(key);
  if (spki.empty()) {
    WriteLine(OutputStream::kOut, "ERROR:Failed to export public key\n");
    return 1;
  }
  WriteLine(OutputStream::kOut, "OK:%s\n", Base64Encode(spki.data(), spki.size()).c_str());
  return 0;
}
