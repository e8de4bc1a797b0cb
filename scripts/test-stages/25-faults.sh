#!/usr/bin/env bash
# The fault tests against an optimised build with the store's fault seam on:
# every system call of the store fails or is interrupted in turn, besides
# the kills, concurrent runs and hostile stores that every build is tested
# with. (The sanitize stage's build has the seam too; every other build,
# and the program that is shipped, has it off: see ARDO_FAULT_INJECTION.)
set -euo pipefail
scripts/deps.sh build test
cmake --workflow --preset faults
