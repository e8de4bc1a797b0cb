#!/usr/bin/env bash
# The release workflow's Authenticode step (scripts/sign-windows.sh), with a
# code-signing certificate made here and thrown away: osslsigncode verify
# accepts the signed .exe and refuses it with one byte of the program
# changed; the signed .zip holds the same files but the .exe; and the .zip
# it started from, the reproducible one, is left as it was.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

zip=$(one "$packages/$package-*-win64.zip")
name=$(basename "$zip" .zip)
mkdir "$work/release"
cp "$zip" "$work/release/"
unsigned_digest=$(sha256sum <"$zip")

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=$package test signing" -addext keyUsage=critical,digitalSignature \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl rand -hex 16 >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout "file:$work/password"

scripts/sign-windows.sh "$work/release/$name.zip" "$work/cert.p12" "$work/password" ||
  { fail "scripts/sign-windows.sh failed"; checks_done signing ""; }
signed=$work/release/$name-signed.zip
[[ $(sha256sum <"$work/release/$name.zip") == "$unsigned_digest" ]] || fail "signing changed the .zip"
(cd "$work/release" && sha256sum -c --strict SHA256SUMS >/dev/null) ||
  fail "SHA256SUMS does not hold the signed .zip's digest"

unzip -q "$zip" -d "$work/unsigned"
unzip -q "$signed" -d "$work/signed"
[[ $(cd "$work/unsigned" && find . | LC_ALL=C sort) == "$(cd "$work/signed" && find . | LC_ALL=C sort)" ]] ||
  fail "the signed .zip holds other files: $(unzip -Z1 "$signed" | tr '\n' ' ')"
for file in README.md "$package.1.txt"; do
  cmp -s "$work/unsigned/$name/$file" "$work/signed/$name/$file" || fail "$file differs in the signed .zip"
done

exe=$work/signed/$name/$package.exe
if osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify.log" 2>&1; then
  echo "  osslsigncode verify: $(grep -m1 -i 'subject' "$work/verify.log" | sed 's/^[[:space:]]*//')"
else
  cat "$work/verify.log" >&2
  fail "osslsigncode verify refuses the signed .exe"
fi
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/unsigned/$name/$package.exe" >/dev/null 2>&1; then
  fail "the unsigned .exe passes for signed"
fi
# One byte of the program's code changed (the first section's 1000th byte).
offset=$(($(x86_64-w64-mingw32-objdump -h "$exe" | awk '$2 == ".text" {print "0x" $6}') + 1000))
cp "$exe" "$work/tampered.exe"
printf '\xcc' | dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  fail "the signature still verifies with the program changed"
fi

checks_done signing "Authenticode: signed and verified with a throwaway certificate"
