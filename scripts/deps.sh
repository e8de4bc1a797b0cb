#!/usr/bin/env bash
# Installs the Debian packages that parts of the work need:
#   scripts/deps.sh build test ...
# "build" is the build's packages, the test suite's included: debian/control's
# Build-Depends, installed with apt-get build-dep, so that the list is written
# once. Every other name is a list in scripts/packages/<name>.txt, one package
# a line. apt-get runs only when a package is missing, so a second run costs
# nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lists=$root/scripts/packages

build=0
wanted=()
for set in "$@"; do
  if [[ $set == build ]]; then
    build=1
    continue
  fi
  [[ -f "$lists/$set.txt" ]] || { echo "scripts/deps.sh: no package list '$set'" >&2; exit 2; }
  while read -r package; do
    [[ -n "$package" && "$package" != \#* ]] && wanted+=("$package")
  done <"$lists/$set.txt"
done

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# dpkg-checkbuilddeps (dpkg-dev) reads the Build-Depends as dpkg-buildpackage
# does, build-essential included; without it, they count as missing.
build_missing=0
if [[ $build -eq 1 ]] &&
  ! { command -v dpkg-checkbuilddeps >/dev/null && dpkg-checkbuilddeps "$root/debian/control" >/dev/null 2>&1; }; then
  build_missing=1
fi
[[ ${#missing[@]} -eq 0 && $build_missing -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >&2
if [[ $build_missing -eq 1 ]]; then
  echo "Installing the build dependencies of debian/control" >&2
  (cd "$root" && "${sudo[@]}" apt-get build-dep -y -qq --no-install-recommends ./) >&2
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
