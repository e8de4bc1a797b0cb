#include "commands/commands.h"
#include "encoding/base64.h"
#include "keystore/handles.h"
#include "keystore/provider.h"
#include "keystore/spki_export.h"
#include "output/output.h"

int CmdPublicKey() {
  UniqueProvider provider;
  const SECURITY_STATUS status = OpenKeyStorageProvider(provider.put());
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Cannot open key storage provider (0x%08lx)\n",
              StatusValue(status));
    return 1;
  }
  UniqueKey key;
  if (OpenAttestationKey(provider.get(), key.put()) != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut,
              "ERROR:Attestation key not found. Run setup to generate a new key.\n");
    return 1;
  }
  const ByteBuffer spki = ExportPublicKeySpki(key.get());
  if (spki.empty()) {
    WriteLine(OutputStream::kOut, "ERROR:Failed to export public key\n");
    return 1;
  }
  WriteLine(OutputStream::kOut, "OK:%s\n", Base64Encode(spki.data(), spki.size()).c_str());
  return 0;
}
