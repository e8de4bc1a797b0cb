#!/usr/bin/env bash
# The Linux build with warnings as errors: unit, handler, service and
# end-to-end tests (the "linux" presets in CMakePresets.json, in build/linux).
set -euo pipefail
scripts/deps.sh build test
cmake --workflow --preset linux
