#include "cli/dispatch.h"

#include <cstring>

#include "commands/commands.h"
#include "output/output.h"

int Dispatch(int argc, char** argv) {
  if (argc < 2) {
    WriteLine(OutputStream::kErr, "Usage: ardo-keychain-win <command> [args...]\n");
    WriteLine(OutputStream::kErr, "Commands: check, generate-key, public-key, sign, delete-key\n");
    return 1;
  }
  const char* command = argv[1];
  if (strcmp(command, "check") == 0) return CmdCheck();
  if (strcmp(command, "generate-key") == 0) return CmdGenerateKey();
  if (strcmp(command, "public-key") == 0) return CmdPublicKey();
  if (strcmp(command, "sign") == 0) {
    if (argc < 3) {
      WriteLine(OutputStream::kOut, "ERROR:Usage: sign <challenge> [reason]\n");
      return 1;
    }
    return CmdSign(argv[2], argc >= 4 ? argv[3] : nullptr);
  }
  if (strcmp(command, "delete-key") == 0) return CmdDeleteKey();
  WriteLine(OutputStream::kErr, "ERROR:Unknown command: %s\n", command);
  return 1;
}
