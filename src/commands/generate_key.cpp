#include "commands/commands.h"
#include "commands/handler_steps.h"
#include "keystore/provider_selection.h"
#include "output/output.h"

namespace {

// Removes any key of our name. Failures are not ours to report: the creation
// that follows overwrites whatever is left.
void DeleteOldKey(NCRYPT_PROV_HANDLE provider) {
  UniqueKey old_key;
  if (OpenAttestationKey(provider, old_key.put()) == ERROR_SUCCESS) {
    // The delete call takes the handle over, whatever it returns.
    (void)NCryptDeleteKey(old_key.release(), 0);
  }
}

// Asks the platform to confirm with the user before the key is used.
void SetUiPolicy(NCRYPT_KEY_HANDLE key) {
  NCRYPT_UI_POLICY policy = {};
  policy.dwVersion = 1;
  policy.dwFlags = NCRYPT_UI_PROTECT_KEY_FLAG;
  policy.pszCreationTitle = CNG_TEXT("Ardo CLI");
  policy.pszFriendlyName = nullptr;
  policy.pszDescription = CNG_TEXT("Biometric key for payment attestation");
  (void)NCryptSetProperty(key, NCRYPT_UI_POLICY_PROPERTY, reinterpret_cast<PBYTE>(&policy),
                          sizeof policy, 0);
}

}  // namespace

int CmdGenerateKey() {
  UniqueProvider provider;
  if (!OpenProviderOrSay(&provider)) return 1;

  DeleteOldKey(provider.get());

  UniqueKey key;
  SECURITY_STATUS status = CreateAttestationKey(provider.get(), key.put());
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Key creation failed (0x%08lx)\n", StatusValue(status));
    return 1;
  }

  SetUiPolicy(key.get());

  status = NCryptFinalizeKey(key.get(), 0);
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Key finalization failed (0x%08lx)\n", StatusValue(status));
    return 1;
  }

  return PrintPublicKey(key.get());
}
