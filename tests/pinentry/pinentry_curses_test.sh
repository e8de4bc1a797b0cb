#!/usr/bin/env bash
# The real pinentry-curses, in a tmux pane: the program runs there with its
# standard input on /dev/null and its output in files, as under its parent
# tool, so the dialog can only find the terminal as the controlling one.
# Enter on the yes/no dialog of a key made before PINs confirms and the
# signature verifies (OpenSSL); Tab and Enter cancel. Without any terminal,
# the terminal pinentries fail closed. A software key's PIN is chosen at
# generate-key (one too short refused with its reason, then asked again and
# repeated) and given at sign: a wrong one is shown as such and asked again,
# the right one signs, Cancel declines; the program killed (kill -9) at the
# PIN leaves no dialog behind and the shell gets its keys back. Where swtpm is installed, a TPM key's
# PIN is chosen and given in the same dialog.
#   pinentry_curses_test.sh <program>
# ARDO_PINENTRY_SCREEN=<file> keeps the dialog's screen as text.
set -euo pipefail
program=$1
curses=/usr/bin/pinentry-curses
tty_pinentry=/usr/bin/pinentry-tty

# shellcheck source=SCRIPTDIR/skip.sh
source "$(dirname "$0")/skip.sh"
command -v tmux >/dev/null || skip "tmux is not installed"
[[ -x $curses ]] || skip "pinentry-curses is not installed"

work=$(mktemp -d)
socket="ardo-pinentry-test-$$"
# shellcheck source=SCRIPTDIR/leftovers.sh
source "$(dirname "$0")/leftovers.sh"
# The panes' shells, and what runs in them, end once the server is gone; they
# must not outlive the test (leftovers.sh).
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  swtpm_stop 2>/dev/null || true
  leftovers_end || exit 1
}
trap cleanup EXIT
# Never the machine's own TPM: the software provider holds the test key.
export HOME=$work XDG_DATA_HOME=$work/data ARDO_KEYCHAIN_TCTI=none
unset DISPLAY WAYLAND_DISPLAY
# shellcheck source=SCRIPTDIR/run_checks.sh
source "$(dirname "$0")/run_checks.sh"

# <name> <tcti> <argument>...: starts the program in a new pane.
start_pane() {
  local name=$1 tcti=$2 command
  shift 2
  command=$(printf 'ARDO_KEYCHAIN_TCTI=%q ARDO_KEYCHAIN_PINENTRY=%q %q' "$tcti" "$curses" "$program")
  command+=$(printf ' %q' "$@")
  command+=$(printf ' </dev/null >%q 2>%q; echo $? >%q.tmp; mv %q.tmp %q' "$work/$name.out" \
    "$work/$name.err" "$work/$name.rc" "$work/$name.rc" "$work/$name.rc")
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 24 "$command"
}

# <name> <text to wait for> <key>...: waits until the pane shows the text,
# then types the keys.
pane() {
  local name=$1 text=$2 screen="" i
  shift 2
  for i in $(seq 150); do
    screen=$(tmux -L "$socket" capture-pane -p -t "$name" 2>/dev/null || true)
    [[ "$screen" == *"$text"* ]] && break
    sleep 0.1
  done
  [[ "$screen" == *"$text"* ]] || { fail "$name: no '$text' on the screen:"$'\n'"$screen"; return 1; }
  for key in "$@"; do
    tmux -L "$socket" send-keys -t "$name" "$key"
    sleep 0.2
  done
}

wait_rc() {
  local i
  for i in $(seq 150); do [[ -e "$work/$1.rc" ]] && return 0; sleep 0.1; done
  fail "$1: the program did not finish"
  return 1
}

# Runs "sign abc" in a new tmux pane, waits for the dialog, presses <keys>.
# <name> <key>...
sign_in_pane() {
  local name=$1 screen="" i
  shift
  local command
  command=$(printf 'ARDO_KEYCHAIN_PINENTRY=%q %q sign abc </dev/null >%q 2>%q; echo $? >%q' \
    "$curses" "$program" "$work/$name.out" "$work/$name.err" "$work/$name.rc.tmp")
  command+=$(printf '; mv %q %q' "$work/$name.rc.tmp" "$work/$name.rc")
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 24 "$command"
  for i in $(seq 150); do
    screen=$(tmux -L "$socket" capture-pane -p -t "$name" 2>/dev/null || true)
    [[ "$screen" == *"<Cancel>"* || -e "$work/$name.rc" ]] && break
    sleep 0.1
  done
  if [[ "$screen" != *"<Cancel>"* ]]; then
    fail "$name: no dialog appeared; the pane showed:"$'\n'"$screen"
    [[ -e "$work/$name.rc" ]] && echo "program printed: $(cat "$work/$name.out")" >&2
    return
  fi
  [[ "$screen" == *'Allow signing with the key "ardo-cli-attestation"?'* &&
     "$screen" == *"Biometric key for payment attestation"* ]] ||
    fail "$name: the dialog does not say what it is for:"$'\n'"$screen"
  if [[ -n "${ARDO_PINENTRY_SCREEN:-}" && $name == confirm ]]; then
    printf '%s\n' "$screen" >"$ARDO_PINENTRY_SCREEN"
  fi
  for key in "$@"; do
    tmux -L "$socket" send-keys -t "$name" "$key"
    sleep 0.2
  done
  for i in $(seq 150); do
    [[ -e "$work/$name.rc" ]] && return
    sleep 0.1
  done
  fail "$name: the program did not finish after the key press"
}

# The yes/no dialog is a key's made before PINs: one in that form, by OpenSSL.
write_plain_key
public=$("$program" public-key | tr -d '\r')
public=${public#OK:}

sign_in_pane confirm Enter
[[ -e "$work/confirm.rc" ]] && expect_signature confirm "$public"

sign_in_pane cancel Tab Enter
[[ -e "$work/cancel.rc" ]] && expect_line cancel "ERROR:Authentication cancelled by user" 1

# No terminal and no display: nothing can be asked. pinentry-tty then answers
# "not confirmed", which must not pass for the user's refusal.
for pinentry in "$curses" "$tty_pinentry"; do
  [[ -x $pinentry ]] || continue
  name=no-terminal-$(basename "$pinentry")
  TERM=xterm ARDO_KEYCHAIN_PINENTRY=$pinentry setsid -w "$program" sign abc \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" && echo 0 >"$work/$name.rc" || echo $? >"$work/$name.rc"
  expect_line "$name" "ERROR:Signing failed (0x80090020)" 1
done

# The software key's PIN: generate-key replaces the plain key with one sealed
# under a PIN. pinentry-curses has no repeat entry, so the PIN is asked a
# second time under "Repeat:".
software_pin_dialog() {
  local public=""
  start_pane sw-generate none generate-key
  pane sw-generate "Choose a PIN" "1234567" Enter &&
    pane sw-generate "The PIN is too short: at least 8 characters." "correct horse" Enter &&
    pane sw-generate "Repeat:" "correct horse" Enter &&
    wait_rc sw-generate && read_public_key sw-generate || return 0
  [[ $(head -n 1 "$XDG_DATA_HOME/ardo-keychain/software/ardo-cli-attestation.key") == "ardo-keychain key 2" ]] ||
    fail "sw-generate: the key file is not sealed"

  start_pane sw-sign none sign abc
  pane sw-sign "Enter the PIN" "wrong pin" Enter && pane sw-sign "Wrong PIN." "correct horse" Enter &&
    wait_rc sw-sign && expect_signature sw-sign "$public"

  start_pane sw-cancel none sign abc
  pane sw-cancel "Enter the PIN" Tab Tab Enter && wait_rc sw-cancel &&
    expect_line sw-cancel "ERROR:Authentication cancelled by user" 1
}
software_pin_dialog || true  # its failures are counted; the TPM cases still run

# Killed while its dialog is up, as a parent's timeout kills it: within a
# second no pinentry is left, and the shell under it gets the keystrokes.
killed_program_ends_its_dialog() {
  local name=killed program_pid="" pinentry_pid="" i screen="" state
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 24 "bash --norc --noprofile"
  tmux -L "$socket" send-keys -t "$name" \
    "$(printf 'sh -c %q' "echo \$\$ >$work/$name.pid; exec env ARDO_KEYCHAIN_PINENTRY=$curses $program sign abc </dev/null >/dev/null")" Enter
  pane "$name" "Enter the PIN" || return 0
  program_pid=$(cat "$work/$name.pid")
  pinentry_pid=$(awk '{print $1}' "/proc/$program_pid/task/$program_pid/children" 2>/dev/null || true)
  [[ -n $pinentry_pid ]] || { fail "$name: no pinentry under the program"; return 0; }
  kill -9 "$program_pid"
  for i in $(seq 10); do
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$pinentry_pid/stat" 2>/dev/null || true)
    [[ -z $state || $state == Z ]] && break
    sleep 0.1
  done
  if [[ -n $state && $state != Z ]]; then
    fail "$name: pinentry $pinentry_pid still runs a second after the program was killed"
    kill -9 "$pinentry_pid" 2>/dev/null || true
    return 0
  fi
  tmux -L "$socket" send-keys -t "$name" "echo alive-\$((40 + 2))" Enter
  for i in $(seq 30); do
    screen=$(tmux -L "$socket" capture-pane -p -t "$name" 2>/dev/null || true)
    grep -qx 'alive-42' <<<"$screen" && return 0
    sleep 0.1
  done
  fail "$name: the shell did not get the keystrokes after the program was killed:"$'\n'"$screen"
}
killed_program_ends_its_dialog

# The TPM provider's PIN dialog, against a swtpm of its own.
tpm_pin_dialog() {
  swtpm_start "$work/tpm" || { fail "swtpm did not start"; return; }
  local tcti=$swtpm_tcti

  # Choosing: too short is refused in the dialog; then the PIN, typed as
  # often as this pinentry asks for it (once more for its repeat entry).
  start_pane tpm-generate "$tcti" generate-key
  if pane tpm-generate "Choose a PIN" "123" Enter &&
     pane tpm-generate "The PIN is too short" "4711 ok" Enter; then
    for _ in 1 2; do
      sleep 0.5
      [[ -e "$work/tpm-generate.rc" ]] && break
      # The program may end, and its pane close, between the check and the keys.
      tmux -L "$socket" send-keys -t tpm-generate "4711 ok" Enter 2>/dev/null || true
    done
    wait_rc tpm-generate
  fi
  local public=""
  if [[ -e "$work/tpm-generate.rc" ]]; then
    public=$(tr -d '\r\n' <"$work/tpm-generate.out")
    [[ $public == OK:* && -e "$work/data/ardo-keychain/tpm/ardo-cli-attestation.key" ]] ||
      fail "tpm-generate: printed '$public'"
  fi

  # Signing: a wrong PIN is shown as such and asked again; the right one signs.
  start_pane tpm-sign "$tcti" sign abc
  pane tpm-sign "Enter the PIN" "9999" Enter && pane tpm-sign "Wrong PIN." "4711 ok" Enter &&
    wait_rc tpm-sign && [[ $public == OK:* ]] && expect_signature tpm-sign "${public#OK:}"

  # Cancel at the PIN.
  start_pane tpm-cancel "$tcti" sign abc
  pane tpm-cancel "Enter the PIN" Tab Tab Enter && wait_rc tpm-cancel &&
    expect_line tpm-cancel "ERROR:Authentication cancelled by user" 1

  swtpm_stop
}
if command -v swtpm >/dev/null; then
  tpm_pin_dialog
elif [[ -n "${ARDO_REQUIRE_REAL_PINENTRY:-}" ]]; then
  fail "swtpm is not installed: the PIN dialog was not tried"
fi

checks_done pinentry-curses "pinentry-curses: confirmed, cancelled and no-terminal runs behave; software and TPM PINs chosen, given and cancelled"
