#!/usr/bin/env bash
# Builds both packages into build/packages, with SHA256SUMS beside them: the
# Windows .zip (from the mingw-w64 cross build) and the Debian source and
# binary packages with dpkg-buildpackage (scripts/build-deb.sh, in build/deb),
# whose build runs the linux preset's tests.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

rm -f "$packages"/*.deb "$packages"/*.zip "$packages/SHA256SUMS"
cmake --workflow --preset package-windows >"$work/package-windows.log" 2>&1 || {
  cat "$work/package-windows.log" >&2
  echo "the package-windows workflow failed" >&2
  exit 1
}
start=$SECONDS
scripts/build-deb.sh
echo "dpkg-buildpackage, with the tests: $((SECONDS - start)) s"
