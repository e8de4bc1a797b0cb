#!/usr/bin/env bash
# Installing and shipping. The .deb: built, checked by lintian, installed with
# dpkg, used from PATH in a private home (software provider only, a test
# pinentry that gives a PIN), and purged, leaving nothing behind. The Windows
# .zip: built from the mingw-w64 cross build, its contents checked. Both go
# to build/packages with SHA256SUMS beside them, and every environment
# variable that the code reads must be in the man page. (Stage reproducible
# builds both twice and compares them.)
#
# The machine is left as it was found. Where ardo-keychain-win is installed
# already, or a file of the package exists without it, the stage refuses to
# install (and fails): dpkg would replace what is there, and the stage could
# not put it back.
set -euo pipefail
scripts/deps.sh build package

package=ardo-keychain-win
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

work=$(mktemp -d)
installed_here=0
cleanup() {
  if [[ $installed_here -eq 1 ]]; then
    "${sudo[@]}" dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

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

# ---- The .deb and its man page (the package presets: build/package, and the
# packages with SHA256SUMS in build/packages)

build=build/package
packages=build/packages
rm -f "$packages"/*.deb
cmake --workflow --preset package >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  echo "the package workflow failed" >&2
  exit 1
}

page=$build/doc/$package.1
[[ -f $page ]] || { echo "the man page was not built (is scdoc there?)" >&2; exit 1; }
warnings=$({ groff -ww -man -z "$page"; MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
[[ -z $warnings ]] || fail "the man page has warnings: $warnings"
# Every environment variable that the shipped code reads is in the man
# page's ENVIRONMENT: the names given to getenv (or to pinentry.cpp's IsSet,
# which calls it) in src/, and the TPM setting's, which tpm_config.cpp names
# through a constant. The fault seam (fault.cpp, ARDO_KEYCHAIN_FAULT*) is
# for tests only and never built into a package.
environment=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b | sed -n '/^ENVIRONMENT/,/^[A-Z]/p')
read_by_code=$(
  grep -rhoE --include='*.cpp' --include='*.h' --exclude=fault.cpp \
    '\b(getenv|IsSet)\("[A-Z_][A-Z_0-9]*"\)' src | grep -oE '"[A-Z_0-9]+"'
  grep -rhoE --include='*.cpp' --include='*.h' 'kTctiVariable\[\] *= *"[A-Z_0-9]+"' src | grep -oE '"[A-Z_0-9]+"'
)
read_by_code=$(tr -d '"' <<<"$read_by_code" | grep -v '^ARDO_KEYCHAIN_FAULT' | sort -u)
for variable in ARDO_KEYCHAIN_TCTI ARDO_KEYCHAIN_PINENTRY HOME; do
  grep -qx "$variable" <<<"$read_by_code" || fail "the scan of src/ for getenv finds no $variable: is it still right?"
done
for variable in $read_by_code; do
  grep -qw -- "$variable" <<<"$environment" ||
    fail "the code reads $variable, which the man page's ENVIRONMENT does not name"
done

debs=("$packages"/"${package}"_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "want one .deb, have: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb -I "$deb"
(cd "$packages" && grep -F "  $(basename "$deb")" SHA256SUMS | sha256sum -c --strict) ||
  fail "SHA256SUMS does not hold the .deb's digest"

# Depends comes from dpkg-shlibdeps (libc with a version shows that it was
# computed): libc and the shared libraries that do the cryptography (Nettle,
# Hogweed, GMP, and libargon2 for the seal of software keys), and utf8proc
# for the form of a PIN, nothing else.
# The C++ runtime is linked in, and tpm2-tss is loaded with dlopen()
# (Recommends). Nettle and Hogweed come without a version: their symbols
# files need none for the functions that the program calls.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends is not computed: '$depends'"
shared='libargon2-1 libgmp10 libhogweed6 libnettle8 libutf8proc2'
for dependency in $shared; do
  [[ ", $depends," =~ ,\ $dependency(\ \([^\)]+\))?, ]] || fail "Depends does not name $dependency: '$depends'"
done
others=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -vxE "libc6|${shared// /|}" || true)
[[ -z $others ]] || fail "Depends names more than libc, Nettle, Hogweed, GMP, libargon2 and utf8proc: ${others//$'\n'/ }"
# Recommends: pinentry, and the package of every library that the binary
# loads with dlopen() (a library name in the binary that it does not link).
recommends=", $(dpkg-deb -f "$deb" Recommends),"
[[ $recommends == *", pinentry-curses | pinentry,"* ]] || fail "Recommends lacks pinentry: $recommends"
binary=$build/$package
linked=$(objdump -p "$binary" | awk '/NEEDED/ {print $2}')
for library in $(strings "$binary" | grep -E '^lib[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*$' | sort -u); do
  grep -qxF "$library" <<<"$linked" && continue
  owner=$(dpkg -S "*/$library" 2>/dev/null | head -1 | cut -d: -f1 || true)
  if [[ -z $owner ]]; then
    fail "no installed package holds $library, which the program loads"
  elif [[ $recommends != *" $owner,"* ]]; then
    fail "the program loads $library ($owner), which Recommends does not name: $recommends"
  fi
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/$package /usr/share/man/man1/$package.1.gz /usr/share/doc/$package/README.md \
  /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
  grep -qxF "$path" <<<"$contents" || fail "the .deb lacks $path"
done

if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  grep -v 'root privileges' "$work/lintian.log" >&2 || true
  fail "lintian reports errors or warnings (above)"
fi

# ---- Installed with dpkg, used from PATH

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
cat >"$pinentry" <<EOF
#!/bin/sh
echo OK
while IFS= read -r line; do
  echo "\$line" >>"$work/pinentry.log"
  case \$line in
    GETPIN) echo 'D $pin'; echo OK ;;
    SETREPEAT*) echo 'ERR 536871187 Unknown IPC command' ;;
    *) echo OK ;;
  esac
done
EOF
chmod 755 "$pinentry"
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
  grep -qx 'seal-kdf: argon2id v=19 m=65536 t=3 p=1' "$key" || fail "the key file names no Argon2id seal"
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

# ---- Purged: nothing of the package is left

dpkg_locked --purge "$package" || fail "dpkg --purge failed"
installed_here=0
[[ $(dpkg_status) == not-installed ]] || fail "after dpkg --purge the package is $(dpkg_status)"
for path in $files "${new_directories[@]}" /var/lib/dpkg/info/"$package".*; do
  if [[ -e $path || -L $path ]]; then fail "left after purge: $path"; fi
done

# ---- The Windows .zip

rm -f "$packages"/*.zip
cmake --workflow --preset package-windows >"$work/package-windows.log" 2>&1 || {
  cat "$work/package-windows.log" >&2
  echo "the package-windows workflow failed" >&2
  exit 1
}
zips=("$packages"/"$package"-*-win64.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || { echo "want one .zip, have: ${zips[*]}" >&2; exit 1; }
zip=${zips[0]}
# SHA256SUMS names both packages, in the form sha256sum -c reads.
(cd "$packages" && sha256sum -c --strict SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"
[[ $(awk '{print $2}' "$packages/SHA256SUMS" | LC_ALL=C sort) == \
  "$(printf '%s\n' "$(basename "$deb")" "$(basename "$zip")" | LC_ALL=C sort)" ]] ||
  fail "SHA256SUMS does not name the two packages: $(cat "$packages/SHA256SUMS")"
top=$(basename "$zip" .zip)
unzip -l "$zip"
want=$(printf '%s\n' "$top/$package.exe" "$top/$package.1.txt" "$top/README.md" | LC_ALL=C sort)
[[ $(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort) == "$want" ]] || fail "the .zip holds: $(unzip -Z1 "$zip")"

unzip -q "$zip" -d "$work/zip"
exe=$work/zip/$top/$package.exe
# The .exe runs with the system's DLLs alone.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}')
[[ -n $imports ]] || fail "no import table in $exe"
for dll in $imports; do
  [[ ${dll,,} =~ ^(kernel32|msvcrt|ucrtbase|ncrypt|bcrypt|advapi32|api-ms-win-crt-[a-z0-9-]+)\.dll$ ]] ||
    fail "the .exe needs $dll, which Windows does not have"
done
cmp -s "$work/zip/$top/README.md" README.md || fail "README.md in the .zip differs from README.md"
text=$work/zip/$top/$package.1.txt
# Plain text: no troff requests, no overstrikes or escape sequences.
if LC_ALL=C grep -qP '[^\t\n\x20-\x7e]' "$text"; then
  fail "the man page text holds control or non-ASCII bytes"
fi
if grep -qE '^\.[A-Z]{1,2}( |$)' "$text"; then fail "the man page text holds troff requests"; fi
for heading in SYNOPSIS COMMANDS 'EXIT STATUS' ENVIRONMENT FILES SECURITY EXAMPLES; do
  grep -qx "$heading" "$text" || fail "the man page text lacks $heading"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures packaging checks failed" >&2
  exit 1
fi
echo "Packages: all checks passed"
