#!/usr/bin/env bash
# The Linux build with warnings as errors: unit, handler, service and
# end-to-end tests.
set -euo pipefail
scripts/deps.sh build test
cmake -S . -B build-test -DARDO_WERROR=ON -DARDO_REQUIRE_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure --no-tests=error -j"$(nproc)"
