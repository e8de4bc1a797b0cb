#!/usr/bin/env bash
# Every test against a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks included), with the store's fault seam on so that its error paths
# run under the sanitizers too. Any report fails the run: the program's own
# reports land on the streams that the tests compare byte for byte, and the
# sanitizers' exit codes (the "sanitizers" preset) differ from the program's.
set -euo pipefail
scripts/deps.sh build test
cmake --workflow --preset sanitize
