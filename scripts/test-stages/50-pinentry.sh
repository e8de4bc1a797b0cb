#!/usr/bin/env bash
# Confirmation through pinentry, under AddressSanitizer and UBSan: the fake
# pinentry tests, and the real pinentry-curses driven in a tmux pane (which
# must run here, not skip).
set -euo pipefail
scripts/deps.sh build test pinentry
cmake --preset pinentry >/dev/null
cmake --build --preset pinentry -j"$(nproc)"
ARDO_REQUIRE_PINENTRY_CURSES=1 ctest --preset pinentry -j"$(nproc)"
