#!/usr/bin/env bash
# The man page that the .deb ships: troff without warnings from groff or man.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

page=$build/doc/$package.1
[[ -f $page ]] || { echo "the man page was not built (is scdoc there?)" >&2; exit 1; }
warnings=$({ groff -ww -man -z "$page"; MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
[[ -z $warnings ]] || fail "the man page has warnings: $warnings"
checks_done "man page" "Man page: no warnings"
