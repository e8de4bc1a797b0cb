# shellcheck shell=bash
# Sourced first by every real-dialog test:
#   skip <reason>   exits 77 (ctest's skip) where something the test needs is
#                   missing; where the pinentry stage set
#                   ARDO_REQUIRE_PINENTRY_CURSES (which stands for all the
#                   real dialogs), a test must run, so it fails instead.
skip() {
  if [[ -n "${ARDO_REQUIRE_PINENTRY_CURSES:-}" ]]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "SKIP: $1" >&2
  exit 77
}
