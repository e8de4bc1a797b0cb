#!/usr/bin/env bash
# The real pinentry-gtk2, on an Xvfb display, answered with xdotool
# (on_display.sh). An error line shows as red text in the frame buffer.
#   pinentry_gtk2_test.sh <program>
# ARDO_PINENTRY_SCREENSHOTS=<dir> keeps each dialog's screen there.
set -euo pipefail
program=$1
pinentry=/usr/bin/pinentry-gtk-2
flavour=gtk2
width=800 height=600

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/on_display.sh
source "$(dirname "$0")/on_display.sh"
trap cleanup EXIT
[[ -x $pinentry ]] || skip "pinentry-gtk2 is not installed"
command -v Xvfb >/dev/null || skip "xvfb is not installed"
command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v swtpm >/dev/null || skip "swtpm is not installed"
# shellcheck source=SCRIPTDIR/run_checks.sh
source "$(dirname "$0")/run_checks.sh"

# --- pinentry-gtk2's dialogs --------------------------------------------------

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
