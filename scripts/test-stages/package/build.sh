#!/usr/bin/env bash
# Builds both packages into build/packages, with SHA256SUMS beside them: the
# .deb (the package presets, built in build/package) and the Windows .zip
# (from the mingw-w64 cross build).
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

rm -f "$packages"/*.deb "$packages"/*.zip
for preset in package package-windows; do
  cmake --workflow --preset "$preset" >"$work/$preset.log" 2>&1 || {
    cat "$work/$preset.log" >&2
    echo "the $preset workflow failed" >&2
    exit 1
  }
done
