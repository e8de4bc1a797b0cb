#!/usr/bin/env bash
# Confirmation through pinentry, under AddressSanitizer and UBSan: the fake
# pinentry tests, and the real pinentries (curses in a tmux pane, gtk2, qt
# and gnome3 on their displays), which must run here, not skip: the
# "pinentry" test preset says so to the tests.
set -euo pipefail
# Installing a pinentry may make it the system's /usr/bin/pinentry (Debian
# picks the highest priority, gnome3's): the machine keeps its own choice,
# however the stage ends, an interrupted install among the ways.
pinentry_choice() { update-alternatives --query pinentry 2>/dev/null | sed -n 's/^Value: //p'; }
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
before=$(pinentry_choice || true)
keep_choice() {
  local now
  [[ -n $before ]] || return 0
  now=$(pinentry_choice || true)
  [[ $now != "$before" ]] || return 0
  echo "Keeping $before as /usr/bin/pinentry (the installs chose ${now:-none})" >&2
  "${sudo[@]}" update-alternatives --set pinentry "$before" >&2 ||
    echo "could not set /usr/bin/pinentry back to $before" >&2
}
trap keep_choice EXIT
# The EXIT trap runs on these too, once the exit is asked for.
trap 'exit 130' INT
trap 'exit 143' TERM

scripts/deps.sh build test pinentry
keep_choice
cmake --workflow --preset pinentry
