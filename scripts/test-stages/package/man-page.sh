#!/usr/bin/env bash
# The man page that the .deb ships: troff without warnings from groff or man,
# in the C locale too (a man page read over a bare ssh session).
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

page=$work/$package.1
deb_file "/usr/share/man/man1/$package.1.gz" | gzip -dc >"$page" ||
  { echo "the .deb holds no man page (is scdoc there?)" >&2; exit 1; }
warnings=$({ LC_ALL=C groff -ww -man -z "$page"; LC_ALL=C MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
[[ -z $warnings ]] || fail "the man page has warnings: $warnings"
checks_done "man page" "Man page: no warnings"
