#!/usr/bin/env bash
# The packages are reproducible: HEAD's commit, checked out twice in two
# directories of different paths and built one after the other (so at two
# times), with SOURCE_DATE_EPOCH unset and a different umask and time zone,
# gives the same .deb, .zip and SHA256SUMS, and the same source package,
# byte for byte. The .deb's times are debian/changelog's date (which
# dpkg-buildpackage sets as SOURCE_DATE_EPOCH), the .zip's the commit's.
# Where they differ, the members that differ are shown. Uncommitted changes
# are not built: the copies are of HEAD.
#
# dpkg-buildpackage runs with DEB_BUILD_OPTIONS=nocheck here: the tests do
# not change what is built into the package (the program's flags are the
# same with them), stage package runs them in its own dpkg-buildpackage and
# stage linux runs them too, and twice more would double this stage's time.
set -euo pipefail
scripts/deps.sh build package

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=$(git rev-parse HEAD)
epoch=$(git log -1 --format=%ct "$commit")
one=$work/one
two=$work/second/copy

# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

# build <directory> <umask> <time zone>: a copy of HEAD there, both packages.
build() {
  local directory=$1
  git clone -q --no-checkout --shared "$PWD" "$directory"
  git -C "$directory" checkout -q --detach "$commit"
  local start=$SECONDS
  if ! (cd "$directory" && umask "$2" && export TZ=$3 && unset SOURCE_DATE_EPOCH &&
    cmake --workflow --preset package-windows && DEB_BUILD_OPTIONS=nocheck scripts/build-deb.sh) \
    >"$directory.log" 2>&1; then
    cat "$directory.log" >&2
    echo "the package workflows failed in $directory" >&2
    exit 1
  fi
  echo "built in $directory (umask $2, TZ=$3): $((SECONDS - start)) s"
}
build "$one" 022 UTC
build "$two" 027 America/St_Johns

# members <package>: every member's header (mode, owner, size, time) and
# its SHA-256, the archives inside a .deb opened too.
members() {
  local package=$1 unpacked
  unpacked=$(mktemp -d -p "$work")
  case $package in
    *.deb)
      ar tv "$package"
      (cd "$unpacked" && ar x "$package")
      for tarball in "$unpacked"/*.tar*; do
        echo "== $(basename "$tarball")"
        tar -tv --full-time -f "$tarball"
        mkdir "$tarball.d"
        tar -x -C "$tarball.d" -f "$tarball"
      done
      ;;
    *.zip)
      zipinfo -v "$package" | grep -vE '^ *(offset of|.*file offset)'
      unzip -q "$package" -d "$unpacked"
      ;;
  esac
  (cd "$unpacked" && find . -type f ! -name '*.tar*' -exec sha256sum {} + | LC_ALL=C sort -k2)
}

for copy in "$one" "$two"; do
  (cd "$copy/build/packages" && sha256sum -c --strict SHA256SUMS) ||
    fail "sha256sum -c SHA256SUMS fails in $copy"
done
names=$(cd "$one/build/packages" && ls)
[[ $names == "$(cd "$two/build/packages" && ls)" ]] ||
  fail "the two builds made different files: $(ls "$one/build/packages") / $(ls "$two/build/packages")"
# The packages, and the source package beside dpkg-buildpackage's results.
sources=$(cd "$one/build/deb" && ls -- *.dsc *.tar.*)
[[ $sources == "$(cd "$two/build/deb" && ls -- *.dsc *.tar.*)" ]] ||
  fail "the two builds made different source packages: $sources"
for name in $names $sources; do
  directory=packages
  [[ $name == *.dsc || $name == *.tar.* ]] && directory=deb
  if cmp -s "$one/build/$directory/$name" "$two/build/$directory/$name"; then
    echo "  same bytes: $name"
    continue
  fi
  fail "$name differs between the two builds"
  case $name in
    *.deb | *.zip)
      if command -v diffoscope >/dev/null; then
        diffoscope "$one/build/packages/$name" "$two/build/packages/$name" || true
      else
        diff -u <(members "$one/build/packages/$name") <(members "$two/build/packages/$name") || true
      fi
      ;;
    *.tar.*)
      diff -u <(tar -tv --full-time -f "$one/build/deb/$name") <(tar -tv --full-time -f "$two/build/deb/$name") || true
      ;;
    *) diff -u "$one/build/$directory/$name" "$two/build/$directory/$name" || true ;;
  esac
done

# Every time in the .deb is the changelog's, and every owner is root.
deb=$(echo "$one"/build/packages/*.deb)
changelog_epoch=$(cd "$one" && dpkg-parsechangelog -S Timestamp)
stamp=$(TZ=UTC date -d "@$changelog_epoch" '+%Y-%m-%d %H:%M:%S')
others=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time |
  awk -v stamp="$stamp" '$2 != "root/root" || $4 " " $5 != stamp' || true)
[[ -z $others ]] || fail "members of the .deb not owned by root or not of the changelog's time ($stamp):
$others"
# The man page's date too.
page_date=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards '*/man1/*.1.gz' | gzip -dc | sed -n 's/^\.TH [^ ]* [^ ]* "\([^"]*\)".*/\1/p')
[[ $page_date == "$(TZ=UTC date -d "@$changelog_epoch" +%Y-%m-%d)" ]] ||
  fail "the man page is dated $page_date, not at the changelog's date"
# Every time in the .zip is the commit's (zipinfo reads the members'
# extended times, to the second).
zip_times=$(zipinfo -T "$(echo "$one"/build/packages/*.zip)" | awk '/^[-d]/ {print $7}' | sort -u)
[[ $zip_times == "$(TZ=UTC date -d "@$epoch" +%Y%m%d.%H%M%S)" ]] ||
  fail "the .zip's member times are not the commit's ($(TZ=UTC date -d "@$epoch")): $zip_times"

# A tree without git says what it needs.
mkdir "$work/archive"
git archive "$commit" | tar -x -C "$work/archive"
if (cd "$work/archive" && unset SOURCE_DATE_EPOCH && cmake --preset package-windows) >"$work/archive.log" 2>&1; then
  fail "a tree without git configures without SOURCE_DATE_EPOCH"
elif ! grep -q 'SOURCE_DATE_EPOCH' "$work/archive.log"; then
  cat "$work/archive.log" >&2
  fail "a tree without git fails without naming SOURCE_DATE_EPOCH"
fi

checks_done reproducibility "Reproducible: ${names//$'\n'/ }"
