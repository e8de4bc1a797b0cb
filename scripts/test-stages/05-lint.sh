#!/usr/bin/env bash
# Lint: clang-format (the repository's .clang-format) must change nothing in
# src/, and clang-tidy (the repository's .clang-tidy) must find nothing there,
# with the flags of a real configure (compile_commands.json). The CI workflow
# is checked against the workflow schema (action-validator) and by
# actionlint, both from npm.
set -euo pipefail
scripts/deps.sh build test lint

# <tool>: the name to run it by. Debian's default version where its
# unversioned package is installed, else the newest <tool>-<n> on the PATH
# (scripts/packages/lint.txt installs one). The repository's .clang-format
# was written for 14; the version in use is printed, as another one may
# format some lines differently.
llvm_tool() {
  local newest="" version best=0 candidate
  if command -v "$1" >/dev/null; then
    echo "$1"
    return 0
  fi
  while IFS= read -r candidate; do
    version=${candidate#"$1"-}
    if [[ $version =~ ^[0-9]+$ ]] && ((version > best)); then
      best=$version newest=$candidate
    fi
  done < <(compgen -c -- "$1-")
  [[ -n $newest ]] || { echo "lint: no $1 is installed" >&2; return 1; }
  echo "$newest"
}
clang_format=$(llvm_tool clang-format)
clang_tidy=$(llvm_tool clang-tidy)
"$clang_format" --version
"$clang_tidy" --version | grep -i version

# A listing that failed (no git checkout here) or came out empty would leave
# clang-format reading standard input and passing: either ends the stage.
if ! listing=$(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h'); then
  echo "lint: git could not list the sources; $PWD must be a git checkout" >&2
  exit 1
fi
if [[ -z $listing ]]; then
  echo "lint: git lists no sources under src/" >&2
  exit 1
fi
mapfile -t sources <<<"$listing"
failed=0

if ! "$clang_format" --dry-run --Werror "${sources[@]}"; then
  echo "clang-format: the files above need $clang_format -i"
  failed=1
fi

# Every translation unit with the flags of a real configure: the lint
# workflow configures the faults stage's build (build/faults), which has the
# store's fault seam on, so that its file is compiled too.
build=build/faults
cmake --workflow --preset lint >/dev/null
: >"$build/clang-tidy.jobs"
for source in "${sources[@]}"; do
  [[ $source == *.cpp ]] || continue
  if ! grep -q "\"file\": \"$PWD/$source\"" "$build/compile_commands.json"; then
    echo "clang-tidy: $source is in no target of the lint build"
    failed=1
    continue
  fi
  echo "$build $source" >>"$build/clang-tidy.jobs"
done
# Headers are checked through the sources that include them (HeaderFilterRegex).
# Each line of jobs is "<build> <source>", the value of -p and the file.
if ! xargs -P2 -L1 "$clang_tidy" --quiet --warnings-as-errors='*' -p \
  <"$build/clang-tidy.jobs" >"$build/clang-tidy.log" 2>&1; then
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (whole log: $build/clang-tidy.log)"
  failed=1
fi

# The workflow that runs the Windows tests on a hosted Windows runner.
workflow=.github/workflows/windows.yml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's nodejs comes without npm; some installs of nodejs carry their own,
# and apt cannot install Debian's npm next to that.
command -v npm >/dev/null || scripts/deps.sh npm
if timeout 300 npm install --prefix "$work/npm" --no-save --no-audit --no-fund --silent \
  actionlint@2.0.6 @action-validator/cli@0.6.0 >"$work/npm.log" 2>&1; then
  if ! NODE_PATH="$work/npm/node_modules" node tests/windows/lint_workflow.cjs "$workflow"; then
    echo "actionlint: findings above in $workflow"
    failed=1
  fi
  if ! "$work/npm/node_modules/.bin/action-validator" "$workflow" >"$work/validator.log" 2>&1; then
    cat "$work/validator.log"
    echo "action-validator: $workflow does not match the workflow schema"
    failed=1
  fi
else
  cat "$work/npm.log"
  echo "could not install the workflow checkers from npm"
  failed=1
fi

[[ $failed -eq 0 ]] && echo "lint: clean (sources and $workflow)"
exit $failed
