// A TCTI configuration that reaches a swtpm through relay.pl: one connection
// to the TPM, held by one process for as long as the TCTI is open. swtpm's
// own TCTI connects for each command; this one is served as /dev/tpm0 is,
// one client at a time. `mode` makes the relay misbehave (see relay.pl).
#pragma once

#include <cstdint>
#include <string>

inline std::string RelayTcti(uint16_t port, const std::string& mode = "") {
  return "cmd:perl " ARDO_TPM_RELAY " " + std::to_string(port) + (mode.empty() ? "" : " " + mode);
}
