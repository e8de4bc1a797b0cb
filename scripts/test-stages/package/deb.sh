#!/usr/bin/env bash
# The Debian packages: the .deb's digest in SHA256SUMS, the version that
# debian/changelog and project() both give, Depends and Recommends against
# the libraries the program loads, the files the .deb must hold, and lintian
# on the source and binary packages without errors or warnings.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

deb=$(one "$packages/${package}_*.deb")
changes=$(one "$debian/${package}_*.changes")
dpkg-deb -I "$deb"
(cd "$packages" && grep -F "  $(basename "$deb")" SHA256SUMS | sha256sum -c --strict) ||
  fail "SHA256SUMS does not hold the .deb's digest"

# One version: project()'s, the changelog's, the package's.
project=$(sed -n 's/^project(ardo-keychain-win VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
[[ -n $project && $changelog == "$project" ]] ||
  fail "debian/changelog's version $changelog is not project()'s $project"
[[ $(dpkg-deb -f "$deb" Version) == "$changelog" ]] || fail "the .deb's version is not the changelog's"

# Depends: libc, computed by dpkg-shlibdeps (so with a version), and the
# packages of the libraries that the program opens with dlopen(), which
# debian/control names by hand; Recommends: pinentry. Every library that
# the binary names and does not link (the ones it opens) belongs to a
# package in Depends or Recommends, and Depends names no other package.
binary=$work/$package
deb_file "/usr/bin/$package" >"$binary"
depends=", $(dpkg-deb -f "$deb" Depends),"
recommends=", $(dpkg-deb -f "$deb" Recommends),"
named() { [[ $1 =~ ,\ $2(\ \([^\)]+\))?, ]]; }
[[ $depends =~ ,\ libc6\ \(\>=\ [0-9.]+\), ]] || fail "Depends has no computed libc6: '$depends'"
[[ $recommends == *", pinentry-curses | pinentry,"* ]] || fail "Recommends lacks pinentry: $recommends"
linked=$(objdump -p "$binary" | awk '/NEEDED/ {print $2}')
owners=(libc6)
for library in $(strings "$binary" | grep -E '^lib[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*$' | sort -u); do
  grep -qxF "$library" <<<"$linked" && continue
  owner=$(dpkg -S "*/$library" 2>/dev/null | head -1 | cut -d: -f1 || true)
  if [[ -z $owner ]]; then
    fail "no installed package holds $library, which the program loads"
    continue
  fi
  owners+=("$owner")
  named "$depends" "$owner" || named "$recommends" "$owner" ||
    fail "the program loads $library ($owner), which neither Depends nor Recommends names"
done
for dependency in $(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep .); do
  [[ " ${owners[*]} " == *" $dependency "* ]] ||
    fail "Depends names $dependency, which holds no library the program links or loads"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/$package /usr/share/man/man1/$package.1.gz /usr/share/doc/$package/README.md.gz \
  /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz \
  /usr/share/doc/$package/70-ardo-keychain-tpm.rules.example; do
  grep -qxF "$path" <<<"$contents" || fail "the .deb lacks $path"
done

# The .changes names the source package (.dsc and its tarball) and the
# binary ones: lintian checks them all.
if ! lintian --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1; then
  grep -v 'root privileges' "$work/lintian.log" >&2 || true
  fail "lintian reports errors or warnings (above)"
fi
grep -qE " ${package}_[^ ]+\.dsc$" "$changes" || fail "the .changes names no source package"

checks_done .deb "The Debian packages: all checks passed"
