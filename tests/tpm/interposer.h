// interposer.pl between the program and a swtpm, reached as a swtpm is, over
// its two loopback ports: it passes every command on, and misbehaves as its
// mode says.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/process.h"
#include "tpm/swtpm.h"

class Interposer {
 public:
  Interposer(uint16_t tpm_port, const std::string& mode) {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      port_ = Swtpm::FreePortPair();
      if (port_ == 0) continue;
      Options options;
      options.program = "perl";
      options.ends_with_test = true;
      child_ = Start({ARDO_TPM_INTERPOSER, std::to_string(port_), std::to_string(tpm_port), mode},
                     options);
      char ready[6] = {};
      if (read(child_.out, ready, sizeof ready) != sizeof ready) {
        Finish(child_);
        child_ = {};
        port_ = 0;  // most likely another process took a port first
      }
    }
  }
  ~Interposer() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    Finish(child_);
  }
  Interposer(const Interposer&) = delete;
  Interposer& operator=(const Interposer&) = delete;

  // Empty if it could not start.
  std::string Tcti() const {
    return port_ == 0 ? "" : "swtpm:host=127.0.0.1,port=" + std::to_string(port_);
  }

 private:
  uint16_t port_ = 0;
  Child child_;
};
