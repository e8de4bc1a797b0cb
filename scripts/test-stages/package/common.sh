# shellcheck shell=bash
# Sourced by the package stage's jobs (scripts/test-stages/70-package.sh):
# where the packages are, a temporary directory that goes at exit, and
# fail/checks_done (scripts/lib/checks.sh). Run from the repository's top.
# shellcheck disable=SC2034 # used by the jobs that source this
package=ardo-keychain-win
# dpkg-buildpackage's results: the source package, the .changes, the .deb.
debian=build/deb
packages=build/packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

# one <glob>: the one file that matches, or the job ends.
one() {
  local matches
  mapfile -t matches < <(compgen -G "$1" || true)
  [[ ${#matches[@]} -eq 1 ]] || { echo "want one $1, have: ${matches[*]}" >&2; exit 1; }
  echo "${matches[0]}"
}

# deb_file <path in the package>: that file's bytes, from the .deb.
deb_file() {
  dpkg-deb --fsys-tarfile "$(one "$packages/${package}_*.deb")" | tar -xO ".$1"
}
