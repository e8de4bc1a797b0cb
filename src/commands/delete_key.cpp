#include "commands/commands.h"
#include "keystore/handles.h"
#include "keystore/provider_selection.h"
#include "output/output.h"

// A key that is not there is deleted already: only a refused deletion fails.
int CmdDeleteKey() {
  UniqueProvider provider;
  if (OpenKeyStorageProvider(provider.put()) != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "OK\n");
    return 0;
  }
  UniqueKey key;
  if (OpenAttestationKey(provider.get(), key.put()) != ERROR_SUCCESS) {
    provider.reset();
    WriteLine(OutputStream::kOut, "OK\n");
    return 0;
  }
  // The delete call takes the key handle over, whatever it returns.
  const SECURITY_STATUS status = NCryptDeleteKey(key.release(), 0);
  // The provider is given back before the line is written, whatever the
  // deletion's status.
  provider.reset();
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Failed to delete key (0x%08lx)\n", StatusValue(status));
    return 1;
  }
  WriteLine(OutputStream::kOut, "OK\n");
  return 0;
}
