#!/usr/bin/env bash
# The real pinentry-gtk2, on an Xvfb display, answered with xdotool as a
# person would with the keyboard. The program runs as its parent tool starts
# it: standard input on /dev/null, its output in files, no controlling
# terminal (setsid), so the display is the only place to ask. The dialog is
# found by its window title, the UI policy's "Ardo CLI"; an error line shows
# as red text in the frame buffer.
#   pinentry_gtk2_test.sh <program>
# ARDO_PINENTRY_SCREENSHOTS=<dir> keeps each dialog's screen there as an
# XWD image (`convert x.xwd x.png` with ImageMagick).
set -euo pipefail
program=$1
gtk2=/usr/bin/pinentry-gtk-2

# The pinentry stage sets ARDO_REQUIRE_PINENTRY_CURSES, which stands for the
# real dialogs: there this test must run, not skip.
skip() {
  if [[ -n "${ARDO_REQUIRE_PINENTRY_GTK2:-${ARDO_REQUIRE_PINENTRY_CURSES:-}}" ]]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "SKIP: $1" >&2
  exit 77
}
[[ -x $gtk2 ]] || skip "pinentry-gtk2 is not installed"
command -v Xvfb >/dev/null || skip "xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v swtpm >/dev/null || skip "swtpm is not installed"

# Every wait below is bounded by these; the outer timeouts end Xvfb, swtpm
# and the program even when this script is killed before its trap runs.
readonly dialog_seconds=20 result_seconds=20 outer_seconds=300
readonly width=800 height=600

work=$(mktemp -d)
xvfb_pid=""
# What it kills may have ended already: under set -e a failed kill here would
# turn a passing run's exit code into 1.
cleanup() {
  local pid
  for pid in "$work"/*.pid; do
    if [[ -e $pid ]]; then kill "$(cat "$pid")" 2>/dev/null || true; fi
  done
  # pinentry-gtk2 ends with its display.
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  swtpm_stop 2>/dev/null || true
  wait 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.2
  done
  return 0
}
trap cleanup EXIT

# shellcheck source=SCRIPTDIR/run_checks.sh
source "$(dirname "$0")/run_checks.sh"

start_xvfb() {
  local number=""
  # -displayfd: Xvfb takes a free display and writes its number once it
  # accepts clients. -noreset: by default it resets whenever its last client
  # leaves, as each xdotool call here does, and a pinentry that connects
  # meanwhile loses its display.
  timeout "$outer_seconds" Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
    -fbdir "$work" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    { read -r number <"$work/display"; } 2>/dev/null && break
    number=""
    sleep 0.1
  done
  if [[ ! $number =~ ^[0-9]+$ ]]; then
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
  fi
  export DISPLAY=":$number"
}

# --- One run of the program, and its dialogs ---------------------------------

# <name> <tcti> <argument>...: starts the program in the background, as the
# parent tool does. Its line, standard error and exit code go to
# $work/<name>.{out,err,rc}.
start() {
  local name=$1 tcti=$2
  shift 2
  dialog=""
  (
    ARDO_KEYCHAIN_TCTI=$tcti ARDO_KEYCHAIN_PINENTRY=$gtk2 \
      setsid -w timeout "$outer_seconds" "$program" "$@" \
      </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    echo $! >"$work/$name.pid"
    rc=0
    wait $! || rc=$?
    echo "$rc" >"$work/$name.rc.tmp"
    mv "$work/$name.rc.tmp" "$work/$name.rc"
    rm -f "$work/$name.pid"
  ) &
}

dialogs() { xdotool search --onlyvisible --name '^Ardo CLI$' 2>/dev/null || true; }

# <name>: waits for the next dialog of that run, a window other than the one
# answered last (pinentry-gtk2 opens a new one for each question), and until
# it has the keyboard. Sets $dialog.
wait_dialog() {
  local name=$1 id
  for _ in $(seq $((dialog_seconds * 10))); do
    for id in $(dialogs); do
      [[ $id == "$dialog" ]] && continue
      if [[ $(xdotool getwindowfocus 2>/dev/null) == "$id" ]]; then
        dialog=$id
        sleep 0.3  # drawn
        keep_screen "$name"
        return 0
      fi
    done
    if [[ -e "$work/$name.rc" ]]; then
      fail "$name: no dialog; the program printed '$(cat "$work/$name.out")'"
      return 1
    fi
    sleep 0.1
  done
  fail "$name: no dialog titled 'Ardo CLI' within $dialog_seconds s"
  return 1
}

keep_screen() {
  [[ -n "${ARDO_PINENTRY_SCREENSHOTS:-}" ]] || return 0
  mkdir -p "$ARDO_PINENTRY_SCREENSHOTS"
  local n=1
  while [[ -e "$ARDO_PINENTRY_SCREENSHOTS/$1-$n.xwd" ]]; do n=$((n + 1)); done
  cp "$work/Xvfb_screen0" "$ARDO_PINENTRY_SCREENSHOTS/$1-$n.xwd"
}

# Typed as key presses, which go to pinentry-gtk2: it grabs the keyboard.
type_text() { xdotool type --delay 40 -- "$1"; }
press() { xdotool key --delay 40 "$@"; }
# Enter in the PIN field answers, or moves on to the repeat field.
enter_pin() { type_text "$1"; press Return; }

# pinentry-gtk2 draws its error line ("Wrong PIN.", "The PIN is too short")
# in red; nothing else on its dialogs is as red but the Cancel icon's cross,
# counted as $baseline_red in the first PIN dialog that shows no error line.
red_pixels() {
  tail -c $((width * height * 4)) "$work/Xvfb_screen0" | od -An -v -tu1 -w4 |
    awk '$3 > 180 && $2 < 80 && $1 < 80 { n++ } END { print n + 0 }'
}
readonly error_line_pixels=150
# <name> <yes|no>: whether the current dialog shows an error line; one that
# should is given a moment to draw it.
expect_error_line() {
  local name=$1 want=$2 red
  if [[ $want == no && -z $baseline_red ]]; then
    baseline_red=$(red_pixels)
    return 0
  fi
  for _ in $(seq 30); do
    red=$(red_pixels)
    [[ $want == no || $red -ge $((baseline_red + error_line_pixels)) ]] && break
    sleep 0.1
  done
  if [[ $want == yes && $red -lt $((baseline_red + error_line_pixels)) ]]; then
    fail "$name: the dialog shows no error line ($red red pixels)"
  elif [[ $want == no && $red -ge $((baseline_red + error_line_pixels)) ]]; then
    fail "$name: the dialog shows an error line ($red red pixels)"
  fi
}

# <name>: waits for the program to end.
wait_result() {
  for _ in $(seq $((result_seconds * 10))); do
    [[ -e "$work/$1.rc" ]] && return 0
    sleep 0.1
  done
  fail "$1: the program did not finish within $result_seconds s"
  return 1
}

# --- PIN dialogs, whichever provider asks -------------------------------------

# <name> <too short> <PIN>: a PIN chosen in the run's dialogs. pinentry-gtk2
# offers its repeat field with the first entry only, and compares the two
# itself: a typo there is its own error line. Then the program refuses the
# PIN too short and asks again, and the dialog after the refused entry shows
# the repeat field again, so the PIN and its repeat are one dialog.
choose_pin() {
  local name=$1 short=$2 pin=$3
  wait_dialog "$name" || return 1
  expect_error_line "$name" no
  enter_pin "$pin"
  enter_pin "${pin}x"
  expect_error_line "$name" yes
  enter_pin "$short"
  enter_pin "$short"
  wait_dialog "$name" || return 1
  expect_error_line "$name" yes
  enter_pin "$pin"
  enter_pin "$pin"
}

# <name> <PIN>...: each PIN given in the run's next dialog; each one after the
# first is asked for under an error line.
give_pins() {
  local name=$1 error=no pin
  shift
  for pin in "$@"; do
    wait_dialog "$name" || return 1
    expect_error_line "$name" $error
    enter_pin "$pin"
    error=yes
  done
}

# <name>: kills the run's program (kill -9, as a parent's own timeout does)
# while its dialog is up; within a second its pinentry and the dialog are gone.
kill_at_dialog() {
  local name=$1 timeout_pid program_pid pinentry_pid state=""
  timeout_pid=$(cat "$work/$name.pid" 2>/dev/null || true)
  program_pid=$(tr -d ' ' <"/proc/$timeout_pid/task/$timeout_pid/children" 2>/dev/null || true)
  pinentry_pid=$(tr -d ' ' <"/proc/$program_pid/task/$program_pid/children" 2>/dev/null || true)
  if [[ -z $program_pid || -z $pinentry_pid ]]; then
    fail "$name: no program with a pinentry under it"
    return 1
  fi
  kill -9 "$program_pid"
  for _ in $(seq 10); do
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$pinentry_pid/stat" 2>/dev/null || true)
    [[ -z $state || $state == Z ]] && break
    sleep 0.1
  done
  if [[ -n $state && $state != Z ]]; then
    fail "$name: pinentry $pinentry_pid still runs a second after the program was killed"
    kill -9 "$pinentry_pid" 2>/dev/null || true
  elif [[ -n $(dialogs) ]]; then
    fail "$name: the dialog is still on the screen after the program was killed"
  fi
  wait_result "$name"
}

# --- The dialogs --------------------------------------------------------------

export HOME=$work XDG_DATA_HOME=$work/data LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GTK_MODULES
start_xvfb
baseline_red=""
public=""

# A software key made before PINs (a plain key file, written here by
# OpenSSL) keeps its yes/no dialog. Alt+O, the mnemonic of "_OK", allows
# (Enter would press Cancel, which has the focus).
plain_key() {
  write_plain_key
  public=$("$program" public-key </dev/null | tr -d '\r')
  public=${public#OK:}

  start plain-allow none sign abc
  wait_dialog plain-allow || return 0
  press alt+o
  wait_result plain-allow && expect_signature plain-allow "$public"
}
plain_key || true  # its failures are counted; the PIN cases still run

# The software provider: generate-key replaces the plain key with one sealed
# under a PIN chosen in the dialog; each signature asks for the PIN, which
# opens the seal. Three wrong PINs end the run; Escape declines.
software() {
  start sw-generate none generate-key
  choose_pin sw-generate "1234567" "correct horse" || return 0
  wait_result sw-generate || return 0
  read_public_key sw-generate || return 0

  start sw-sign none sign abc
  give_pins sw-sign "wrong pin" "correct horse" || return 0
  wait_result sw-sign && expect_signature sw-sign "$public"

  # Each long enough to be a PIN, so that each costs a derivation and fails
  # as a wrong one, not as one refused for its form.
  start sw-locked none sign abc
  give_pins sw-locked "wrong pin 1" "wrong pin 2" "wrong pin 3" || return 0
  wait_result sw-locked && expect_line sw-locked "ERROR:Signing failed (0x80090033)" 1

  start sw-killed none sign abc
  wait_dialog sw-killed || return 0
  kill_at_dialog sw-killed || return 0

  start sw-cancel none sign abc
  wait_dialog sw-cancel || return 0
  press Escape
  wait_result sw-cancel && expect_line sw-cancel "ERROR:Authentication cancelled by user" 1
}
software

# The TPM provider: the PIN is chosen in the dialog at generate-key and given
# at each signature, checked by the TPM.
tpm() {
  local tcti
  swtpm_start "$work/tpm" "$outer_seconds" || { fail "swtpm did not start"; return 0; }
  tcti=$swtpm_tcti

  start tpm-generate "$tcti" generate-key
  choose_pin tpm-generate "123" "4711 ok" || return 0
  wait_result tpm-generate || return 0
  read_public_key tpm-generate || return 0
  [[ -e "$work/data/ardo-keychain/tpm/ardo-cli-attestation.key" ]] ||
    fail "tpm-generate: the TPM provider holds no key"

  start tpm-sign "$tcti" sign abc
  give_pins tpm-sign "9999" "4711 ok" || return 0
  wait_result tpm-sign && expect_signature tpm-sign "$public"

  # Escape, with half a PIN typed.
  start tpm-cancel "$tcti" sign abc
  wait_dialog tpm-cancel || return 0
  type_text "47"
  press Escape
  wait_result tpm-cancel && expect_line tpm-cancel "ERROR:Authentication cancelled by user" 1
}
tpm

checks_done pinentry-gtk2 "pinentry-gtk2: a plain key's signature allowed; software and TPM PINs chosen, refused, given and cancelled; three wrong software PINs end the run; a killed program leaves no dialog"
