#!/usr/bin/env bash
# The fake pinentry that tests and benches write (scripts/lib/pinentry.sh)
# answers with exactly the PIN it was given, whatever characters the PIN
# holds: each PIN of the table below, sent to it as the program sends GETPIN,
# comes back as one Assuan data line (%, CR and LF escaped), with and without
# its own repeat field, and its log gets every line. Then the program itself
# seals a key under a PIN full of shell quoting and signs with it (OpenSSL
# verifies), and a PIN one character off is refused.
#   fake_pinentry_test.sh <program>
set -euo pipefail
program=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(dirname "$0")/../../scripts/lib
# shellcheck source=scripts/lib/checks.sh
source "$lib/checks.sh"
# shellcheck source=scripts/lib/pinentry.sh
source "$lib/pinentry.sh"

# <PIN> <its data line>
# shellcheck disable=SC1003,SC2016 # quotes and expansions as PINs, never code
pins=(
  "it's"                          "it's"
  'say "yes"'                     'say "yes"'
  '$HOME $(id) `id` ${x:-y}'      '$HOME $(id) `id` ${x:-y}'
  'back\slash \n \\'              'back\slash \n \\'
  "'; touch $work/pwned; echo '"  "'; touch $work/pwned; echo '"
  '100% sure'                     '100%25 sure'
  $'two\nlines\r'                 'two%0Alines%0D'
  '-n'                            '-n'
)
log="$work/it's \"a\" log"
for ((i = 0; i < ${#pins[@]}; i += 2)); do
  pin=${pins[i]} data=${pins[i + 1]}
  write_fake_pinentry "$work/repeat" "$pin"
  got=$(printf 'SETREPEAT\nGETPIN\nBYE\n' | "$work/repeat" 2>&1 || true)
  want=$(printf 'OK\nOK\nS PIN_REPEATED\nD %s\nOK\nOK' "$data")
  [[ $got == "$want" ]] || fail "PIN $(printf %q "$pin"), own repeat field: answered"$'\n'"$got"

  rm -f "$log"
  write_fake_pinentry "$work/no-repeat" "$pin" --no-repeat --log "$log"
  got=$(printf 'SETREPEAT\nGETPIN\nBYE\n' | "$work/no-repeat" 2>&1 || true)
  want=$(printf 'OK\nERR 536871187 Unknown IPC command\nD %s\nOK\nOK' "$data")
  [[ $got == "$want" ]] || fail "PIN $(printf %q "$pin"), --no-repeat: answered"$'\n'"$got"
  [[ $(cat "$log" 2>/dev/null) == $'SETREPEAT\nGETPIN\nBYE' ]] ||
    fail "PIN $(printf %q "$pin"): the log holds '$(cat "$log" 2>/dev/null)'"
done
[[ ! -e $work/pwned ]] || fail "a PIN ran as shell code in the fake pinentry"

# Through the program: the PIN it derives the seal's key from is the one
# given, so the same PIN opens the key and a PIN one character off does not.
export HOME=$work XDG_DATA_HOME=$work/data ARDO_KEYCHAIN_TCTI=none
pin=$'it\'s "my" $HOME \\ 100% `pin`'
write_fake_pinentry "$work/right" "$pin"
write_fake_pinentry "$work/wrong" "${pin%\`}"
run() { ARDO_KEYCHAIN_PINENTRY=$1 "$program" "${@:2}" </dev/null 2>&1 | tr -d '\r' || true; }

line=$(run "$work/right" generate-key)
if [[ $line == OK:* ]]; then
  printf '%s' "${line#OK:}" | openssl base64 -d -A >"$work/public.der"
  openssl pkey -pubin -inform DER -in "$work/public.der" -out "$work/public.pem"
  line=$(run "$work/right" sign abc)
  if [[ $line == OK:* ]]; then
    printf '%s' "${line#OK:}" | openssl base64 -d -A >"$work/signature.der"
    printf abc >"$work/message"
    openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" "$work/message" \
      >/dev/null 2>&1 || fail "sign: the signature does not verify"
  else
    fail "sign with the right PIN: printed '$line'"
  fi
  line=$(run "$work/wrong" sign abc)
  [[ $line == "ERROR:Signing failed (0x80090033)" ]] || fail "sign with a PIN one character off: printed '$line'"
else
  fail "generate-key: printed '$line'"
fi

checks_done fake-pinentry "the fake pinentry answers every PIN as given; the program seals and signs under one full of quotes"
