#!/usr/bin/env bash
# The TPM provider against a real TPM 2.0: each test starts its own swtpm on
# loopback with a fresh state. Built with ASan and UBSan, since this is where
# the program talks to a device and to libraries it loads at run time.
set -euo pipefail
scripts/deps.sh build test tpm
cmake --workflow --preset tpm
# The TPM bench runs end to end on its own release build, a few repetitions
# only: its figures are for reading, never a pass/fail here.
bench/tpm-sign.sh --quick
