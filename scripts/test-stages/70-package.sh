#!/usr/bin/env bash
# Installing and shipping, one job a script in scripts/test-stages/package:
#   build.sh        the Windows .zip, and the Debian source and binary
#                   packages by dpkg-buildpackage (the linux preset's tests
#                   run at build time), with SHA256SUMS, in build/packages
#   man-page.sh     the man page without troff warnings
#   deb.sh          the Debian packages' version, fields and files, and
#                   lintian on the source and binary packages
#   autopkgtest.sh  debian/tests run by autopkgtest against the installed
#                   .deb, then purged, leaving the machine as it was found
#   zip.sh          the .zip's contents, and SHA256SUMS for both
#   sign.sh         the release's Authenticode signing, with a throwaway
#                   certificate
# (Stage reproducible builds both twice and compares them.) Every check job
# runs, whatever the others found.
set -euo pipefail
scripts/deps.sh build package tpm

jobs=scripts/test-stages/package
bash "$jobs/build.sh"
failed=()
for job in man-page deb autopkgtest zip sign; do
  echo "-- $job"
  bash "$jobs/$job.sh" || failed+=("$job")
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "packaging jobs failed: ${failed[*]}" >&2
  exit 1
fi
echo "Packages: all checks passed"
