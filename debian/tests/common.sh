# shellcheck shell=bash
# Sourced by the tests in debian/tests, which run from the top of the source
# tree against the installed package: a home of their own, a scripted
# pinentry, and run/expect for the installed program's one line.
set -euo pipefail
# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh
# shellcheck source=scripts/lib/pinentry.sh
source scripts/lib/pinentry.sh

package=ardo-keychain-win
work=$(mktemp -d "${AUTOPKGTEST_TMP:-/tmp}/ardo.XXXXXX")
home=$work/home
mkdir -m 700 "$home"
# shellcheck disable=SC2034 # read by the tests that source this
spki='OK:(MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE[A-Za-z0-9+/]{86}==)'
# The settings that run adds to the program's otherwise empty environment.
settings=()

# A user who knows the key's PIN and gives it whenever asked; what pinentry
# was told goes to $work/pinentry.log.
use_pin() {
  pin=$1
  write_fake_pinentry "$work/pinentry" "$pin" --no-repeat --log "$work/pinentry.log"
}
# asked <command>: how many times pinentry was sent it since the log was emptied.
asked() { grep -c "^$1\( \|$\)" "$work/pinentry.log" 2>/dev/null || true; }

# run <args...>: the installed program by name, from PATH, with nothing of
# this shell's environment; leaves $line (without its \r\n) and $code.
run() {
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$home" ARDO_KEYCHAIN_PINENTRY="$work/pinentry" \
    "${settings[@]}" "$package" "$@" >"$work/out" 2>"$work/err") && code=0 || code=$?
  line=$(tr -d '\r' <"$work/out")
}
# expect <exit code> <line pattern> <args...>: one line ending in \r\n,
# nothing on standard error.
expect() {
  local want_code=$1 pattern=$2
  shift 2
  run "$@"
  [[ $code -eq $want_code ]] || fail "[$*] exit code $code, want $want_code"
  if [[ -s $work/err ]]; then fail "[$*] stderr: $(head -c 300 "$work/err")"; fi
  [[ $(wc -l <"$work/out") -eq 1 && $(tail -c 2 "$work/out" | od -An -c | tr -d ' ') == '\r\n' ]] ||
    fail "[$*] not one line ending in \\r\\n: $(od -c "$work/out" | head -3)"
  [[ $line =~ ^$pattern$ ]] || fail "[$*] line: $line"
  echo "  $package $* -> ${line:0:60}"
}

# verifies <base64 SPKI> <DER signature file> <message>: whether OpenSSL
# verifies the signature over SHA-256 of the message under that key.
verifies() {
  echo "$1" | base64 -d | openssl pkey -pubin -inform DER -out "$work/public.pem"
  printf '%s' "$3" >"$work/message"
  openssl dgst -sha256 -verify "$work/public.pem" -signature "$2" "$work/message" >/dev/null 2>&1
}
# signed_over <base64 SPKI> <DER signature file> <message>: verified over
# the message, and refused over the same message with its last byte changed.
signed_over() {
  verifies "$1" "$2" "$3" || fail "OpenSSL does not verify the signature over '$3'"
  if verifies "$1" "$2" "${3%?}#"; then fail "the signature verifies over another message"; fi
}
