#!/usr/bin/env bash
# Lint: clang-format (the repository's .clang-format) must change nothing in
# src/, and clang-tidy (the repository's .clang-tidy) must find nothing there,
# with the flags of a real configure (compile_commands.json).
set -euo pipefail
scripts/deps.sh build lint

mapfile -t sources < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h')
failed=0

if ! clang-format-14 --dry-run --Werror "${sources[@]}"; then
  echo "clang-format: the files above need clang-format-14 -i"
  failed=1
fi

# Every translation unit with its own flags: the fault seam's file exists only
# in a build with it.
build=build-lint
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
cmake -S . -B "$build-faults" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF \
  -DARDO_FAULT_INJECTION=ON >/dev/null
: >"$build/clang-tidy.jobs"
for source in "${sources[@]}"; do
  [[ $source == *.cpp ]] || continue
  if grep -q "\"file\": \"$PWD/$source\"" "$build/compile_commands.json"; then
    echo "$build $source" >>"$build/clang-tidy.jobs"
  else
    echo "$build-faults $source" >>"$build/clang-tidy.jobs"
  fi
done
# Headers are checked through the sources that include them (HeaderFilterRegex).
if ! xargs -P2 -L1 sh -c 'clang-tidy-14 -p "$0" --quiet --warnings-as-errors="*" "$1"' \
  <"$build/clang-tidy.jobs" >"$build/clang-tidy.log" 2>&1; then
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (whole log: $build/clang-tidy.log)"
  failed=1
fi

[[ $failed -eq 0 ]] && echo "lint: clean"
exit $failed
