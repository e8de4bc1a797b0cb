#!/usr/bin/env bash
# Confirmation through pinentry, under AddressSanitizer and UBSan: the fake
# pinentry tests, and the real pinentry-curses driven in a tmux pane (which
# must run here, not skip: the "pinentry" test preset says so to the tests).
set -euo pipefail
scripts/deps.sh build test pinentry
cmake --workflow --preset pinentry
