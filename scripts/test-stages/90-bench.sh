#!/usr/bin/env bash
# The benchmark script runs end to end on a release build, with a few
# repetitions only, and its instruction and memory goals must be met:
# instruction counts repeat to within a few hundred, so they are a guard.
# Its wall times are not (a shared machine's timings are no test): a quick
# run reports those goals as "not judged", and only a full run, on a quiet
# machine, judges them.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/run.sh --quick | tee "$work/page.md"

# Each goal is one line: - <label>: <value> (goal ≤ <limit>): met | NOT MET | not judged
goals=$(grep -E '^- .*\(goal ≤ [0-9.,]+\): (met|NOT MET|not judged)$' "$work/page.md" || true)
[[ -n $goals ]] || { echo "90-bench: the page has no goal lines" >&2; exit 1; }
echo
echo "Goals:"
echo "$goals"
if grep -q ': NOT MET$' <<<"$goals"; then
  echo "90-bench: goals not met (above)" >&2
  exit 1
fi
