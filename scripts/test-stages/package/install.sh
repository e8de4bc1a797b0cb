#!/usr/bin/env bash
# The .deb installed with dpkg, used from PATH in a private home (software
# provider only, a test pinentry that gives a PIN), and purged, leaving
# nothing behind.
#
# The machine is left as it was found. Where ardo-keychain-win is installed
# already, or a file of the package exists without it, this refuses to
# install (and fails): dpkg would replace what is there, and could not put
# it back.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"
# shellcheck source=scripts/lib/pinentry.sh
source scripts/lib/pinentry.sh

deb=$(one "$packages/${package}_*.deb")
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
installed_here=0
cleanup() {
  if [[ $installed_here -eq 1 ]]; then
    "${sudo[@]}" dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg waits for no lock; another build may hold it for a moment.
dpkg_locked() {
  local attempt
  for attempt in $(seq 60); do
    if "${sudo[@]}" dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}

dpkg_status() {
  dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed
}

status=$(dpkg_status)
if [[ $status != not-installed ]]; then
  echo "$package is on this machine already ($status). This stage would replace it and" \
    "could not put it back: remove it (dpkg --purge $package) and run again." >&2
  exit 1
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')
directories=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $6}' | sed 's|^\./|/|; s|/$||' | grep .)
for path in $files; do
  if [[ -e $path || -L $path ]]; then
    echo "$path exists, though $package is not installed: dpkg would overwrite it." >&2
    exit 1
  fi
done
new_directories=()
for directory in $directories; do
  [[ -e $directory ]] || new_directories+=("$directory")
done

installed_here=1
dpkg_locked -i "$deb" || { echo "dpkg -i failed" >&2; exit 1; }
[[ $(dpkg_status) == installed ]] || fail "after dpkg -i the package is $(dpkg_status)"
[[ -f /usr/share/man/man1/$package.1.gz ]] ||
  fail "the man page was not installed (a path-exclude in /etc/dpkg/dpkg.cfg.d?)"

home=$work/home
mkdir -m 700 "$home"
# A user who knows the key's PIN and gives it whenever asked. This pinentry
# has no repeat field of its own and says so, so a new PIN is asked twice.
# What pinentry was told goes to a log, emptied before each command.
pin='package-stage PIN 7'
pinentry=$work/pinentry
write_fake_pinentry "$pinentry" "$pin" --no-repeat --log "$work/pinentry.log"
# asked <command>: how many times pinentry was sent it since the log was emptied.
asked() { grep -c "^$1\( \|$\)" "$work/pinentry.log" 2>/dev/null || true; }

# Runs the installed program by name, with nothing of this shell's
# environment: never the machine's TPM, never the user's own store.
run() {
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$home" ARDO_KEYCHAIN_TCTI=none \
    ARDO_KEYCHAIN_PINENTRY="$pinentry" "$package" "$@" >"$work/out" 2>"$work/err") && code=0 || code=$?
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

where=$(env -i PATH=/usr/bin:/bin sh -c "command -v $package" || true)
[[ $where == /usr/bin/$package ]] || fail "PATH finds '$where', not /usr/bin/$package"

spki='OK:(MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE[A-Za-z0-9+/]{86}==)'
expect 0 'OK' check
umask_before=$(umask)
umask 000
: >"$work/pinentry.log"
expect 0 "$spki" generate-key
umask "$umask_before"
[[ $(asked GETPIN) -eq 2 ]] || fail "generate-key did not ask for a new PIN and its repetition:" \
  "$(tr '\n' ' ' <"$work/pinentry.log")"
run public-key
generated=${line#OK:}
expect 0 "$spki" public-key
[[ ${line#OK:} == "$generated" ]] || fail "public-key differs from the key generate-key made"

store=$home/.local/share/ardo-keychain
key=$store/software/ardo-cli-attestation.key
for entry in "$store:700" "$store/software:700" "$key:600"; do
  mode=$(stat -c %a "${entry%:*}" 2>/dev/null || echo missing)
  [[ $mode == "${entry##*:}" ]] || fail "${entry%:*}: mode $mode, want ${entry##*:} (umask 000)"
done
# The key is sealed under the PIN: a version-2 file, the private key only in
# the sealed block, and the PIN itself nowhere.
if [[ -f $key ]]; then
  [[ $(head -n 1 "$key") == 'ardo-keychain key 2' ]] || fail "the key file is not sealed: $(head -n 1 "$key")"
  grep -qx 'seal-kdf: argon2id v=19 m=65536 t=3 p=4' "$key" || fail "the key file names no Argon2id seal"
  grep -qx -- '-----BEGIN ARDO SEALED EC PRIVATE KEY-----' "$key" || fail "the key file has no sealed block"
  if grep -q -- '-----BEGIN EC PRIVATE KEY-----' "$key"; then fail "the key file holds a plain private key"; fi
  if grep -qF -- "$pin" "$key"; then fail "the key file holds the PIN"; fi
fi

: >"$work/pinentry.log"
expect 0 'OK:[A-Za-z0-9+/]+=*' sign "challenge text" "reason"
[[ $(asked GETPIN) -eq 1 ]] || fail "sign did not ask pinentry for the PIN once: $(tr '\n' ' ' <"$work/pinentry.log")"
[[ $(asked CONFIRM) -eq 0 ]] || fail "sign asked a yes/no question on top of the PIN"
echo "${generated}" | base64 -d | openssl pkey -pubin -inform DER -out "$work/public.pem"
echo "${line#OK:}" | base64 -d >"$work/signature.der"
printf 'challenge text' >"$work/challenge"
openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" "$work/challenge" \
  >/dev/null || fail "OpenSSL does not verify the signature"
printf 'challenge texT' >"$work/forged"
if openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" "$work/forged" \
  >/dev/null 2>&1; then
  fail "the signature verifies over another challenge"
fi

expect 0 'OK' delete-key
if [[ -e $key ]]; then fail "delete-key left $key"; fi
expect 1 'ERROR:Attestation key not found\. Run setup to generate a new key\.' public-key

# Purged: nothing of the package is left.
dpkg_locked --purge "$package" || fail "dpkg --purge failed"
installed_here=0
[[ $(dpkg_status) == not-installed ]] || fail "after dpkg --purge the package is $(dpkg_status)"
for path in $files "${new_directories[@]}" /var/lib/dpkg/info/"$package".*; do
  if [[ -e $path || -L $path ]]; then fail "left after purge: $path"; fi
done

checks_done "install and use" "Installed, used and purged: all checks passed"
