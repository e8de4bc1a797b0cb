#!/usr/bin/env bash
# The real pinentry-curses, in a tmux pane: the program signs there with its
# standard input on /dev/null and its output in files, as under its parent
# tool, so the dialog can only find the terminal as the controlling one.
# Enter on the yes/no dialog of a key made before PINs confirms and the
# signature verifies (OpenSSL); Tab and Enter cancel. Without any terminal, the terminal pinentries fail closed.
# Where swtpm is installed, a TPM key's PIN is chosen and given in the same
# dialog: a PIN too short is refused, a wrong one asked again, the right one
# signs.
#   pinentry_curses_test.sh <program>
# ARDO_PINENTRY_SCREEN=<file> keeps the dialog's screen as text.
set -euo pipefail
program=$1
curses=/usr/bin/pinentry-curses
tty_pinentry=/usr/bin/pinentry-tty

skip() {
  if [[ -n "${ARDO_REQUIRE_PINENTRY_CURSES:-}" ]]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "SKIP: $1" >&2
  exit 77
}
command -v tmux >/dev/null || skip "tmux is not installed"
[[ -x $curses ]] || skip "pinentry-curses is not installed"

work=$(mktemp -d)
socket="ardo-pinentry-test-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Never the machine's own TPM: the software provider holds the test key.
export HOME=$work XDG_DATA_HOME=$work/data ARDO_KEYCHAIN_TCTI=none
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# <name> <expected output line> <expected exit code>
check_run() {
  local out rc err
  out=$(cat "$work/$1.out")
  rc=$(cat "$work/$1.rc")
  err=$(cat "$work/$1.err")
  [[ "$out" == "$2"$'\r' ]] || fail "$1: printed '$out', expected '$2'"
  [[ "$rc" == "$3" ]] || fail "$1: exit code $rc, expected $3"
  [[ -z "$err" ]] || fail "$1: standard error '$err'"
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
store=$XDG_DATA_HOME/ardo-keychain/software
mkdir -p -m 700 "$XDG_DATA_HOME/ardo-keychain" "$store"
{
  printf 'ardo-keychain key 1\nalgorithm: ECDSA_P256\nui-policy-version: 1\nui-policy-flags: 1\n'
  printf 'ui-policy-creation-title: Ardo%%20CLI\n'
  printf 'ui-policy-description: Biometric%%20key%%20for%%20payment%%20attestation\n'
  openssl ecparam -name prime256v1 -genkey -noout
} >"$store/ardo-cli-attestation.key"
chmod 600 "$store/ardo-cli-attestation.key"
public=$("$program" public-key | tr -d '\r')
public=${public#OK:}

sign_in_pane confirm Enter
if [[ -e "$work/confirm.rc" ]]; then
  signature=$(tr -d '\r\n' <"$work/confirm.out")
  if [[ "$signature" == OK:* && $(cat "$work/confirm.rc") == 0 ]]; then
    printf '%s' "$public" | openssl base64 -d -A >"$work/public.der"
    openssl pkey -pubin -inform DER -in "$work/public.der" -out "$work/public.pem"
    printf '%s' "${signature#OK:}" | openssl base64 -d -A >"$work/signature.der"
    printf 'abc' >"$work/message"
    openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" \
      "$work/message" >/dev/null || fail "confirm: the signature does not verify"
    printf 'abd' >"$work/message"
    openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" \
      "$work/message" >/dev/null 2>&1 && fail "confirm: the signature verifies another message"
    [[ -z $(cat "$work/confirm.err") ]] || fail "confirm: standard error '$(cat "$work/confirm.err")'"
  else
    fail "confirm: printed '$(cat "$work/confirm.out")', exit code $(cat "$work/confirm.rc")"
  fi
fi

sign_in_pane cancel Tab Enter
[[ -e "$work/cancel.rc" ]] && check_run cancel "ERROR:Authentication cancelled by user" 1

# No terminal and no display: nothing can be asked. pinentry-tty then answers
# "not confirmed", which must not pass for the user's refusal.
for pinentry in "$curses" "$tty_pinentry"; do
  [[ -x $pinentry ]] || continue
  name=no-terminal-$(basename "$pinentry")
  TERM=xterm ARDO_KEYCHAIN_PINENTRY=$pinentry setsid -w "$program" sign abc \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" && echo 0 >"$work/$name.rc" || echo $? >"$work/$name.rc"
  check_run "$name" "ERROR:Signing failed (0x80090020)" 1
done

# The TPM provider's PIN dialog, against a swtpm of its own.
tpm_pin_dialog() {
  local port swtpm_pid="" i
  mkdir -p "$work/tpm"
  for i in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    swtpm socket --tpm2 --tpmstate dir="$work/tpm" --flags not-need-init,startup-clear \
      --server type=tcp,bindaddr=127.0.0.1,port=$port \
      --ctrl type=tcp,bindaddr=127.0.0.1,port=$((port + 1)) >/dev/null 2>&1 &
    swtpm_pid=$!
    sleep 0.3
    kill -0 "$swtpm_pid" 2>/dev/null && break
    swtpm_pid=""
  done
  [[ -n $swtpm_pid ]] || { fail "swtpm did not start"; return; }
  local tcti=swtpm:host=127.0.0.1,port=$port

  # <name> <text to wait for> <keys>...: starts the program in a pane the
  # first time, waits until the pane shows the text, then types the keys.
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
  start_pane() {  # name, program arguments...
    local name=$1 command
    shift
    command=$(printf 'ARDO_KEYCHAIN_TCTI=%q ARDO_KEYCHAIN_PINENTRY=%q %q' "$tcti" "$curses" "$program")
    command+=$(printf ' %q' "$@")
    command+=$(printf ' </dev/null >%q 2>%q; echo $? >%q.tmp; mv %q.tmp %q' "$work/$name.out" \
      "$work/$name.err" "$work/$name.rc" "$work/$name.rc" "$work/$name.rc")
    tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 24 "$command"
  }
  wait_rc() {
    local i
    for i in $(seq 150); do [[ -e "$work/$1.rc" ]] && return 0; sleep 0.1; done
    fail "$1: the program did not finish"
    return 1
  }

  # Choosing: too short is refused in the dialog; then the PIN, typed as
  # often as this pinentry asks for it (once more for its repeat entry).
  start_pane tpm-generate generate-key
  if pane tpm-generate "Choose a PIN" "123" Enter &&
     pane tpm-generate "The PIN is too short" "4711 ok" Enter; then
    for i in 1 2; do
      sleep 0.5
      [[ -e "$work/tpm-generate.rc" ]] && break
      tmux -L "$socket" send-keys -t tpm-generate "4711 ok" Enter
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
  start_pane tpm-sign sign abc
  if pane tpm-sign "Enter the PIN" "9999" Enter && pane tpm-sign "Wrong PIN." "4711 ok" Enter &&
     wait_rc tpm-sign && [[ $public == OK:* ]]; then
    local line
    line=$(tr -d '\r\n' <"$work/tpm-sign.out")
    printf '%s' "${public#OK:}" | openssl base64 -d -A >"$work/tpm-public.der"
    openssl pkey -pubin -inform DER -in "$work/tpm-public.der" -out "$work/tpm-public.pem"
    printf '%s' "${line#OK:}" | openssl base64 -d -A >"$work/tpm-signature.der"
    printf 'abc' >"$work/message"
    openssl dgst -sha256 -verify "$work/tpm-public.pem" -signature "$work/tpm-signature.der" \
      "$work/message" >/dev/null 2>&1 || fail "tpm-sign: printed '$line', which does not verify"
  fi

  # Cancel at the PIN.
  start_pane tpm-cancel sign abc
  pane tpm-cancel "Enter the PIN" Tab Tab Enter && wait_rc tpm-cancel &&
    check_run tpm-cancel "ERROR:Authentication cancelled by user" 1

  kill "$swtpm_pid" 2>/dev/null || true
  wait "$swtpm_pid" 2>/dev/null || true
}
if command -v swtpm >/dev/null; then
  tpm_pin_dialog
elif [[ -n "${ARDO_REQUIRE_PINENTRY_CURSES:-}" ]]; then
  fail "swtpm is not installed: the PIN dialog was not tried"
fi

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "pinentry-curses: confirmed, cancelled and no-terminal runs behave; TPM PINs chosen and given"
