#include "commands/commands.h"
#include "commands/key_lines.h"

int CmdPublicKey() {
  UniqueProvider provider;
  UniqueKey key;
  if (!OpenKeyOrSay(&provider, &key)) return 1;
  return PrintPublicKey(key.get());
}
