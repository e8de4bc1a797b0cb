#!/usr/bin/env bash
# The Linux build with warnings as errors: unit, handler, service and
# end-to-end tests (the "test" presets in CMakePresets.json).
set -euo pipefail
scripts/deps.sh build test
cmake --preset test >/dev/null
cmake --build --preset test -j"$(nproc)"
ctest --preset test -j"$(nproc)"
