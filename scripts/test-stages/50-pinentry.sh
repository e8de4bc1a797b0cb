#!/usr/bin/env bash
# Confirmation through pinentry, under AddressSanitizer and UBSan: the fake
# pinentry tests, and the real pinentries (curses in a tmux pane, gtk2, qt
# and gnome3 on their displays), which must run here, not skip: the
# "pinentry" test preset says so to the tests.
set -euo pipefail
# Installing a pinentry may make it the system's /usr/bin/pinentry (Debian
# picks the highest priority, gnome3's): the machine keeps its own choice.
pinentry_choice() { update-alternatives --query pinentry 2>/dev/null | sed -n 's/^Value: //p'; }
before=$(pinentry_choice)
scripts/deps.sh build test pinentry
after=$(pinentry_choice)
if [[ -n $before && $after != "$before" ]]; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Keeping $before as /usr/bin/pinentry (the installs chose $after)" >&2
  "${sudo[@]}" update-alternatives --set pinentry "$before" >&2
fi
cmake --workflow --preset pinentry
