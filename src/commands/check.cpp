#include "commands/commands.h"
#include "commands/handler_steps.h"
#include "output/output.h"

int CmdCheck() {
  UniqueProvider provider;
  if (!OpenProviderOrSay(&provider, "Key storage provider unavailable")) return 1;
  // "OK" says a provider opens; it is given back before the line is written.
  provider.reset();
  WriteLine(OutputStream::kOut, "OK\n");
  return 0;
}
