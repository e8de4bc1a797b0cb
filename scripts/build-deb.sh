#!/usr/bin/env bash
# Builds the Debian source and binary packages with dpkg-buildpackage, from a
# copy of this tree's files (what git tracks, and new files it does not
# ignore): the copy is clean, so the source package holds no build output,
# and dpkg-buildpackage's results stay under build/ rather than beside the
# checkout. Then puts the .deb into build/packages and names it in
# SHA256SUMS there, beside the Windows .zip.
#   scripts/build-deb.sh                       tests run at build time
#   DEB_BUILD_OPTIONS=nocheck scripts/build-deb.sh   without them
# Leaves the source package, the .changes and the build's log in build/deb.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/deb
packages=$PWD/build/packages
name=$(dpkg-parsechangelog -S Source)
tree=$out/$name

rm -rf "$out"
mkdir -p "$tree" "$packages"
# The modes that git records (0644, 0755), whatever the checkout's umask: the
# source package's tarball keeps them.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  # A file deleted in the tree but not yet in the index is not copied.
  [[ -e $file || -L $file ]] && printf '%s\0' "$file"
done | tar -c --null -T - --mode=u+rw,go=rX | tar -x -p -C "$tree"
# The directories too, which the extraction made with the umask.
find "$tree" -type d -exec chmod u=rwx,go=rx {} +

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "dpkg-buildpackage in $tree (log: $out/build.log)"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -J"$jobs") >"$out/build.log" 2>&1; then
  tail -n 80 "$out/build.log" >&2
  echo "dpkg-buildpackage failed: $out/build.log" >&2
  exit 1
fi
rm -rf "$tree"

# The program's package; its debug symbols (-dbgsym) stay in build/deb.
debs=()
for deb in "$out"/*.deb; do
  [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
cp "${debs[@]}" "$packages/"
copied=("${debs[@]/#$out/$packages}")
# The digests beside the .zip's, as cpack writes them (a CMake list).
cmake -DCPACK_OUTPUT_FILE_PREFIX="$packages" -DCPACK_PACKAGE_FILES="$(IFS=';'; echo "${copied[*]}")" \
  -P cmake/checksums.cmake
ls "$out"
