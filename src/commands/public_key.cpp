#include "commands/commands.h"
#include "commands/handler_steps.h"

int CmdPublicKey() {
  UniqueProvider provider;
  UniqueKey key;
  if (!OpenKeyOrSay(&provider, &key)) return 1;
  return PrintPublicKey(key.get());
}
