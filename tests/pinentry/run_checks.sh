# Shared by the real-dialog tests: a key made before PINs to start from, and
# what a run of the program left in $work/<name>.{out,err,rc}, checked the
# same way. Sourced after $work is made; fail() counts into $failures, and
# the caller ends with checks_done (scripts/lib/checks.sh).
lib=$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib
# shellcheck source=scripts/lib/checks.sh
source "$lib/checks.sh"
# shellcheck source=scripts/lib/key_file.sh
source "$lib/key_file.sh"
# shellcheck source=scripts/lib/swtpm.sh
source "$lib/swtpm.sh"

# <name> <expected output line> <expected exit code>: the run's whole output.
expect_line() {
  local out rc err
  out=$(cat "$work/$1.out")
  rc=$(cat "$work/$1.rc")
  err=$(cat "$work/$1.err")
  [[ "$out" == "$2"$'\r' ]] || fail "$1: printed '$out', expected '$2'"
  [[ "$rc" == "$3" ]] || fail "$1: exit code $rc, expected $3"
  [[ -z "$err" ]] || fail "$1: standard error '$err'"
}

# <name> <public key>: the run signed "abc" with that key, and nothing else.
expect_signature() {
  local name=$1 line
  line=$(tr -d '\r\n' <"$work/$name.out")
  if [[ $line != OK:* || $(cat "$work/$name.rc") != 0 ]]; then
    fail "$name: printed '$line', exit code $(cat "$work/$name.rc")"
    return
  fi
  [[ -z $(cat "$work/$name.err") ]] || fail "$name: standard error '$(cat "$work/$name.err")'"
  printf '%s' "$2" | openssl base64 -d -A >"$work/$name.public.der"
  openssl pkey -pubin -inform DER -in "$work/$name.public.der" -out "$work/$name.public.pem"
  printf '%s' "${line#OK:}" | openssl base64 -d -A >"$work/$name.signature.der"
  printf 'abc' >"$work/$name.message"
  openssl dgst -sha256 -verify "$work/$name.public.pem" -signature "$work/$name.signature.der" \
    "$work/$name.message" >/dev/null 2>&1 || fail "$name: the signature does not verify"
  printf 'abd' >"$work/$name.message"
  ! openssl dgst -sha256 -verify "$work/$name.public.pem" -signature "$work/$name.signature.der" \
    "$work/$name.message" >/dev/null 2>&1 || fail "$name: the signature verifies another message"
}

# <name>: sets $public to the key that a generate-key run printed.
read_public_key() {
  local line
  line=$(tr -d '\r\n' <"$work/$1.out")
  public=${line#OK:}
  [[ $line == OK:* && $(cat "$work/$1.rc") == 0 && -z $(cat "$work/$1.err") ]] && return 0
  fail "$1: printed '$line', exit code $(cat "$work/$1.rc"), standard error '$(cat "$work/$1.err")'"
  return 1
}

# A software key in the form made before PINs (a plain key file, its PEM
# written by OpenSSL), protected: it keeps its yes/no dialog.
write_plain_key() {
  local store=$XDG_DATA_HOME/ardo-keychain/software
  mkdir -p -m 700 "$XDG_DATA_HOME/ardo-keychain" "$store"
  write_v1_key_file "$store/ardo-cli-attestation.key" 1
}

# <program pid> <pinentry pid>: kills the program (kill -9, as a parent's own
# timeout does) and gives its pinentry a second to end. Returns 0, and ends
# the pinentry, when it is still running then.
pinentry_outlives() {
  local state=""
  kill -9 "$1"
  for _ in $(seq 10); do
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$2/stat" 2>/dev/null || true)
    [[ -z $state || $state == Z ]] && return 1
    sleep 0.1
  done
  kill -9 "$2" 2>/dev/null || true
  return 0
}
