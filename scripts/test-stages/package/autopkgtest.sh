#!/usr/bin/env bash
# The installed package, tested as Debian tests every package it ships:
# autopkgtest installs the .deb and runs debian/tests (a software key and a
# TPM key, used from PATH as a user would) on this machine (null), from the
# source package's own tree. Then the package is purged, and nothing of it
# may be left.
#
# The machine is left as it was found. Where ardo-keychain-win is installed
# already, or a file of the package exists without it, this refuses to
# install (and fails): dpkg would replace what is there, and could not put
# it back.
set -euo pipefail
# shellcheck source=scripts/test-stages/package/common.sh
source "$(dirname "$0")/common.sh"

deb=$(one "$packages/${package}_*.deb")
dsc=$(one "$debian/${package}_*.dsc")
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
  for _ in $(seq 60); do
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

# The tests run from the source package as a distribution unpacks it.
dpkg-source --no-check -x "$dsc" "$work/source" >/dev/null
installed_here=1
if "${sudo[@]}" autopkgtest --output-dir "$work/autopkgtest" "$deb" "$work/source/" -- null \
  >"$work/autopkgtest.log" 2>&1; then
  code=0
else
  code=$?
fi
# Every test must have run and passed: 2 would be a skipped one.
sed -n '/^[a-z-]* *\(PASS\|FAIL\|SKIP\|FLAKY\)/p' "$work/autopkgtest/summary" 2>/dev/null || true
if [[ $code -ne 0 ]]; then
  cat "$work/autopkgtest.log" >&2
  fail "autopkgtest exited with $code"
fi
for test in software-key tpm-key; do
  grep -qE "^$test +PASS" "$work/autopkgtest/summary" 2>/dev/null || fail "the $test test did not pass"
done

# Purged: nothing of the package is left.
if [[ $(dpkg_status) != not-installed ]]; then
  dpkg_locked --purge "$package" || fail "dpkg --purge failed"
fi
installed_here=0
[[ $(dpkg_status) == not-installed ]] || fail "after dpkg --purge the package is $(dpkg_status)"
for path in $files "${new_directories[@]}" /var/lib/dpkg/info/"$package".*; do
  if [[ -e $path || -L $path ]]; then fail "left after purge: $path"; fi
done

checks_done autopkgtest "autopkgtest, then purged: all checks passed"
