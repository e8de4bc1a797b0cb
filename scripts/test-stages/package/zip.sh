#!/usr/bin/env bash
# The Windows .zip: what it holds, an .exe that needs only the system's DLLs,
# README.md as it is here and the man page as plain text; and SHA256SUMS
# naming both packages.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

deb=$(one "$packages/${package}_*.deb")
zip=$(one "$packages/$package-*-win64.zip")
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

checks_done .zip "The .zip: all checks passed"
