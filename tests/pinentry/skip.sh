# shellcheck shell=bash
# Sourced first by every real-dialog test:
#   skip <reason>   exits 77 (ctest's skip) where something the test needs is
#                   missing; where the pinentry stage set
#                   ARDO_REQUIRE_REAL_PINENTRY, every real dialog's test
#                   must run, so it fails instead.
skip() {
  if [[ -n "${ARDO_REQUIRE_REAL_PINENTRY:-}" ]]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "SKIP: $1" >&2
  exit 77
}
