#!/usr/bin/env bash
# Signs the Windows program with Authenticode (osslsigncode), for a release:
#   scripts/sign-windows.sh <the .zip> <certificate and key, PKCS#12> <file holding its password>
# writes <name>-signed.zip beside the .zip, the same folder with the .exe
# signed, and names it in SHA256SUMS there. The .zip itself is left as it
# was: it is the reproducible one, which anyone can build again and compare;
# a signature cannot be made again without the key. Where ARDO_TIMESTAMP_URL
# names an RFC 3161 time-stamping service, the signature is time-stamped, so
# it stays valid after the certificate expires.
set -euo pipefail
zip=$(realpath "$1") pkcs12=$(realpath "$2") password=$(realpath "$3")
packages=$(dirname "$zip")
name=$(basename "$zip" .zip)
signed=$packages/$name-signed.zip
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/tree"
exe=$(echo "$work/tree/$name"/*.exe)
timestamp=()
[[ -n ${ARDO_TIMESTAMP_URL:-} ]] && timestamp=(-ts "$ARDO_TIMESTAMP_URL")
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password" -h sha256 \
  -n "$(basename "$exe" .exe)" "${timestamp[@]}" -in "$exe" -out "$work/signed.exe" >/dev/null
mv "$work/signed.exe" "$exe"

rm -f "$signed"
(cd "$work/tree" && cmake -E tar cf "$signed" --format=zip -- "$name")
cmake -DCPACK_OUTPUT_FILE_PREFIX="$packages" -DCPACK_PACKAGE_FILES="$signed" \
  -P "$here/cmake/checksums.cmake"
echo "signed: $signed"
