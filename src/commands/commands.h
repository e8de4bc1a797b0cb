// The command handlers, one per command word. Each writes its one result
// line and returns the process exit code.
#pragma once

int CmdCheck();
int CmdGenerateKey();
int CmdPublicKey();
// Signs SHA-256(challenge) with the attestation key. `reason` is accepted
// for the caller's sake and never read.
int CmdSign(const char* challenge, const char* reason);
int CmdDeleteKey();
