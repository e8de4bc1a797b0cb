#!/usr/bin/env bash
# Every test against a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks included), with the store's fault seam on so that its error paths
# run under the sanitizers too. Any report fails the run: the program's own
# reports land on the streams that the tests compare byte for byte, and the
# sanitizers' exit code differs from the program's.
set -euo pipefail
scripts/deps.sh build test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=99:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=98
export LSAN_OPTIONS=exitcode=97
cmake -S . -B build-sanitize -DARDO_WERROR=ON -DARDO_SANITIZE=ON -DARDO_FAULT_INJECTION=ON -DARDO_REQUIRE_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j2
