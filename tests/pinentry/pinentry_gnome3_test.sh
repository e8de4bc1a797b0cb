#!/usr/bin/env bash
# The real pinentry-gnome3, which asks gcr's prompter over the D-Bus session
# bus: here a bus of this test's own, started under an Xvfb display so that
# the prompter it starts draws there; answered with xdotool (on_display.sh).
#   pinentry_gnome3_test.sh <program>
# The PIN chosen with its repeat (gcr's "Confirm:" field), given after a typo
# shown as "Wrong PIN." (OCR), declined with Escape, the program killed.
#   pinentry_gnome3_test.sh <program> typing [<seconds>]
# One character typed every 20 s for <seconds> (90) keeps the dialog open,
# past pinentry's own 60 s default; then the PIN signs.
# ARDO_PINENTRY_SCREENSHOTS=<dir> keeps each dialog's screen there.
set -euo pipefail
program=$1
mode=${2:-dialogs}
typing_seconds=${3:-90}
pinentry=/usr/bin/pinentry-gnome3
flavour=gnome3
# gcr's prompter leaves its window's focus to the window manager.
give_focus=1
outer_seconds=$((typing_seconds + 200))

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/on_display.sh
source "$(dirname "$0")/on_display.sh"
trap cleanup EXIT
[[ -x $pinentry ]] || skip "pinentry-gnome3 is not installed"
[[ -x /usr/libexec/gcr-prompter ]] || skip "gcr is not installed"
command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed"
command -v Xvfb >/dev/null || skip "xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v tesseract >/dev/null || skip "tesseract-ocr is not installed"
command -v convert >/dev/null || skip "imagemagick is not installed"
# shellcheck source=SCRIPTDIR/run_checks.sh
source "$(dirname "$0")/run_checks.sh"
# shellcheck source=scripts/lib/pinentry.sh
source "$lib/pinentry.sh"

export HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/xdg LC_ALL=C.UTF-8
# No accessibility bus: the prompter would start one that outlives the test.
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GTK_MODULES
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_xvfb

# The bus starts gcr's prompter when pinentry-gnome3 first asks for it, with
# the bus's own environment: started after Xvfb, it has the DISPLAY.
start_bus() {
  local address=""
  timeout "$outer_seconds" dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$work/bus" >"$work/bus.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 100); do
    { read -r address <"$work/bus"; } 2>/dev/null && [[ -n $address ]] && break
    sleep 0.1
  done
  if [[ -z $address ]]; then
    fail "dbus-daemon did not start: $(cat "$work/bus.log")"
    exit 1
  fi
  export DBUS_SESSION_BUS_ADDRESS=$address
}
start_bus

# A person who types slowly: pinentry closes its dialog 60 s after opening it,
# typing or not, unless the program turns that limit off.
typing() {
  local pin="correct horse" waited=0 i=0
  write_fake_pinentry "$work/answering-pinentry" "$pin"
  ARDO_KEYCHAIN_TCTI=none ARDO_KEYCHAIN_PINENTRY=$work/answering-pinentry "$program" generate-key \
    </dev/null >"$work/sealed.out" 2>"$work/sealed.err" && echo 0 >"$work/sealed.rc" || echo $? >"$work/sealed.rc"
  read_public_key sealed || return 0

  start slow none sign abc
  wait_dialog slow || return 0
  while ((waited < typing_seconds)); do
    type_text "${pin:i:1}"
    i=$((i + 1))
    sleep 20
    waited=$((waited + 20))
    if [[ -e "$work/slow.rc" ]]; then
      fail "slow: the dialog ended after $waited s of typing; the program printed '$(cat "$work/slow.out")'"
      return 0
    fi
  done
  type_text "${pin:i}"
  press Return
  wait_result slow && expect_signature slow "$public"
}

case $mode in
  dialogs)
    pin_dialogs
    checks_done pinentry-gnome3 "pinentry-gnome3: the PIN chosen with its repeat, a typo shown, given, declined; a killed program leaves no dialog"
    ;;
  typing)
    typing
    checks_done pinentry-gnome3 "pinentry-gnome3: typing every 20 s kept the dialog open for $typing_seconds s"
    ;;
  *) echo "pinentry_gnome3_test.sh: no mode '$mode'" >&2; exit 2 ;;
esac
