#include "commands/commands.h"
#include "keystore/handles.h"
#include "keystore/provider.h"
#include "output/output.h"

int CmdCheck() {
  UniqueProvider provider;
  const SECURITY_STATUS status = OpenKeyStorageProvider(provider.put());
  if (status != ERROR_SUCCESS) {
    WriteLine(OutputStream::kOut, "ERROR:Key storage provider unavailable (0x%08lx)\n",
              StatusValue(status));
    return 1;
  }
  // "OK" says a provider opens; it is given back before the line is written.
  provider.reset();
  WriteLine(OutputStream::kOut, "OK\n");
  return 0;
}
