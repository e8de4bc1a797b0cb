#!/usr/bin/env bash
# The .deb: its digest in SHA256SUMS, Depends computed and naming only the
# libraries that do the cryptography, Recommends naming what the program
# loads at run time, the files it must hold, and lintian without errors or
# warnings.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

deb=$(one "$packages/${package}_*.deb")
dpkg-deb -I "$deb"
(cd "$packages" && grep -F "  $(basename "$deb")" SHA256SUMS | sha256sum -c --strict) ||
  fail "SHA256SUMS does not hold the .deb's digest"

# Depends: libc from dpkg-shlibdeps (with a version: it was computed), and,
# named by cmake/packaging.cmake since they are loaded with dlopen(), the
# shared libraries that do the cryptography (Nettle, Hogweed, GMP, and
# libargon2 for the seal of software keys), utf8proc for the form of a PIN
# and zxcvbn for a new PIN's strength, nothing else.
# The C++ runtime is linked in, and tpm2-tss is loaded with dlopen()
# (Recommends). Nettle and Hogweed come without a version: their symbols
# files need none for the functions that the program calls.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends is not computed: '$depends'"
shared='libargon2-1 libgmp10 libhogweed6 libnettle8 libutf8proc2 libzxcvbn0'
for dependency in $shared; do
  [[ ", $depends," =~ ,\ $dependency(\ \([^\)]+\))?, ]] || fail "Depends does not name $dependency: '$depends'"
done
others=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -vxE "libc6|${shared// /|}" || true)
[[ -z $others ]] || fail "Depends names more than libc, Nettle, Hogweed, GMP, libargon2, utf8proc and zxcvbn: ${others//$'\n'/ }"
# Recommends: pinentry. The package of every library that the binary loads
# with dlopen() (a library name in the binary that it does not link) is in
# Depends or Recommends.
recommends=", $(dpkg-deb -f "$deb" Recommends),"
[[ $recommends == *", pinentry-curses | pinentry,"* ]] || fail "Recommends lacks pinentry: $recommends"
binary=$build/$package
linked=$(objdump -p "$binary" | awk '/NEEDED/ {print $2}')
for library in $(strings "$binary" | grep -E '^lib[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*$' | sort -u); do
  grep -qxF "$library" <<<"$linked" && continue
  owner=$(dpkg -S "*/$library" 2>/dev/null | head -1 | cut -d: -f1 || true)
  if [[ -z $owner ]]; then
    fail "no installed package holds $library, which the program loads"
  elif [[ $recommends != *" $owner,"* && ! ", $depends," =~ ,\ $owner(\ \([^\)]+\))?, ]]; then
    fail "the program loads $library ($owner), which neither Depends nor Recommends names"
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

checks_done .deb "The .deb: all checks passed"
