#!/usr/bin/env bash
# What one run of each command costs, next to the exec floor (/bin/true) and
# to the OpenSSL command a user would otherwise run for the same job:
# instructions (callgrind; repeatable), wall time (hyperfine) and peak
# memory (/usr/bin/time). Builds a release binary in build-bench/ and prints a
# Markdown table and the goals; see README "Performance".
#   bench/run.sh                 the full run
#   bench/run.sh --quick         a few repetitions only: shows the bench works
#   bench/run.sh --rounds N      N rounds of 10 timed runs per command (default 30)
#   bench/run.sh --profiles DIR  also keeps each callgrind profile in DIR,
#                                for callgrind_annotate
set -euo pipefail

# Every process measured sees the same small environment, whoever starts the
# bench: the environment's size is part of what exec costs.
if [[ -z ${ARDO_BENCH_CLEAN_ENV:-} ]]; then
  exec env -i ARDO_BENCH_CLEAN_ENV=1 PATH="$PATH" TMPDIR="${TMPDIR:-/tmp}" LC_ALL=C "$0" "$@"
fi
unset ARDO_BENCH_CLEAN_ENV

rounds=30 runs=10 warmup=3 rss_runs=5 profiles= quick=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) rounds=1 runs=3 warmup=1 rss_runs=1 quick=1 ;;
    --rounds) rounds=$2; shift ;;
    --profiles) profiles=$(realpath -m "$2"); mkdir -p "$profiles"; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--rounds N] [--profiles DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh build bench
mkdir -p build-bench
if ! { cmake --preset bench && cmake --build --preset bench -j2; } >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log >&2
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi
prog=$root/build-bench/ardo-keychain-win

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME"
# The software provider is what is measured. A confirmation prompt would be
# the user's time, not the program's: the signing key below carries no
# protect flag, and a prompt that came anyway fails the run here.
export ARDO_KEYCHAIN_PINENTRY=/bin/false
# Where a TPM answers, the program would use it instead (bench/tpm-sign.sh
# measures that provider).
export ARDO_KEYCHAIN_TCTI=none

fail() { echo "bench/run.sh: $*" >&2; exit 1; }

# The fixtures: a key made by the program itself, the same key without the
# protect flag for signing, its PEM block for OpenSSL, two challenges.
[[ $("$prog" generate-key) == OK:* ]] || fail "generate-key failed"
key=$XDG_DATA_HOME/ardo-keychain/software/ardo-cli-attestation.key
[[ -f $key ]] || fail "no key in the software provider's store ($key)"
(umask 077 && sed 's/^ui-policy-flags: 1$/ui-policy-flags: 0/' "$key" >"$work/unprotected.key")
grep -qx 'ui-policy-flags: 0' "$work/unprotected.key" || fail "unexpected key file format"
sed -n '/^-----BEGIN/,$p' "$key" >"$work/key.pem"
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null || fail "OpenSSL cannot read the key"
printf abc >"$work/c3"
head -c 102400 /dev/zero | tr '\0' a >"$work/c100k"
short=$(<"$work/c3")
long=$(<"$work/c100k")
# A hard link, not a copy: a key file rewritten just before a run slows the
# run that reads it (by 0.1 ms here, the file system is still busy with the
# write), where a user's key was written long ago. The program never writes
# a key in place, so the link's other name stays as it is.
sync "$work/unprotected.key"
restore_key() { ln -f "$work/unprotected.key" "$key"; }

# The program's signatures must verify before their cost means anything.
restore_key
for c in c3 c100k; do
  line=$("$prog" sign "$(<"$work/$c")" | tr -d '\r')
  [[ $line == OK:* ]] || fail "sign failed: $line"
  printf '%s' "${line#OK:}" | base64 -d >"$work/sig.der"
  openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/sig.der" "$work/$c" >/dev/null ||
    fail "the signature does not verify"
done

declare -A ir wall wall_typical wall_rel rss
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# measure NAME PREPARE COMMAND...: PREPARE ("restore" or "-") runs before each
# run of the command, outside what is measured.
measure() {
  local name=$1 prepare=$2
  shift 2
  echo "measuring $name" >&2
  local prep=(true) hprep=()
  if [[ $prepare == restore ]]; then
    prep=(restore_key)
    hprep=(--prepare true --prepare "$(printf '%q ' ln -f "$work/unprotected.key" "$key")")
  fi
  local log=$work/callgrind.log out=/dev/null
  [[ -n $profiles ]] && out=$profiles/${name//[^A-Za-z0-9_-]/_}.callgrind
  "${prep[@]}"
  valgrind --tool=callgrind --callgrind-out-file="$out" --log-file="$log" "$@" >/dev/null ||
    fail "$name failed under callgrind"
  ir[$name]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")

  # Wall time comes in rounds, each a hyperfine call that times the floor and
  # then the command. On a shared machine the load drifts and other work
  # delays some runs: the fastest run of a round, and its ratio to the floor's
  # fastest run in the same round, hold steady where medians do not.
  local round fast=() typical=() rels=()
  for ((round = 0; round < rounds; round++)); do
    "${prep[@]}"
    hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${hprep[@]}" \
      --export-csv "$work/wall.csv" -n floor /bin/true -n "$name" "$(printf '%q ' "$@")" \
      >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; fail "$name failed under hyperfine"; }
    # Columns: command,mean,stddev,median,user,system,min,max (seconds).
    fast+=("$(awk -F, 'NR == 3 { print $7 * 1000 }' "$work/wall.csv")")
    typical+=("$(awk -F, 'NR == 3 { print $4 * 1000 }' "$work/wall.csv")")
    rels+=("$(awk -F, 'NR == 2 { f = $7 } NR == 3 { print $7 / f }' "$work/wall.csv")")
  done
  wall[$name]=$(median "${fast[@]}")
  wall_typical[$name]=$(median "${typical[@]}")
  wall_rel[$name]=$(median "${rels[@]}")

  local peak=0 i v
  for ((i = 0; i < rss_runs; i++)); do
    "${prep[@]}"
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null || fail "$name failed under time"
    v=$(tail -n 1 "$work/rss")
    if ((v > peak)); then peak=$v; fi
  done
  rss[$name]=$peak
}

sign_openssl=(openssl dgst -sha256 -sign "$work/key.pem" -out /dev/null)
measure "/bin/true" - /bin/true
measure "check" - "$prog" check
measure "public-key" restore "$prog" public-key
measure "openssl pkey -pubout" - openssl pkey -in "$work/key.pem" -pubout -outform DER -out /dev/null
measure "sign (3 B)" restore "$prog" sign "$short"
measure "openssl dgst -sign (3 B)" - "${sign_openssl[@]}" "$work/c3"
measure "sign (100 KiB)" restore "$prog" sign "$long"
measure "openssl dgst -sign (100 KiB)" - "${sign_openssl[@]}" "$work/c100k"
measure "generate-key" restore "$prog" generate-key
measure "openssl ecparam -genkey" - openssl ecparam -genkey -name prime256v1 -noout -out "$work/gen.pem"
measure "delete-key" restore "$prog" delete-key

declare -A openssl_of=(
  ["public-key"]="openssl pkey -pubout"
  ["sign (3 B)"]="openssl dgst -sign (3 B)"
  ["sign (100 KiB)"]="openssl dgst -sign (100 KiB)"
  ["generate-key"]="openssl ecparam -genkey"
)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = a / b; printf (r < 0.1 ? "%.3f" : "%.2f"), r }'; }
# Wall time against the floor timed in the same rounds; two such figures
# compare with each other as well.
wall_ratio() { ratio "${wall_rel[$1]}" 1; }
wall_vs() { ratio "${wall_rel[$1]}" "${wall_rel[$2]}"; }
grouped() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

floor=/bin/true
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r); $(openssl version | cut -d' ' -f1-2), $(valgrind --version), hyperfine $(hyperfine --version | cut -d' ' -f2)"
echo "Wall time: $rounds rounds of $runs runs (after $warmup warm-up runs), each round timing /bin/true right before;" \
  "fastest: the median of the rounds' fastest runs, with its ratios; typical: the median of the rounds' medians." \
  "Peak memory: the largest of $rss_runs runs."
echo
echo "| Command | Instructions | × floor | × OpenSSL | Wall, fastest (ms) | × floor | × OpenSSL | Wall, typical (ms) | Peak RSS (KiB) | × OpenSSL |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
for name in "/bin/true" check public-key "openssl pkey -pubout" "sign (3 B)" "openssl dgst -sign (3 B)" \
  "sign (100 KiB)" "openssl dgst -sign (100 KiB)" generate-key "openssl ecparam -genkey" delete-key; do
  o=${openssl_of[$name]:-}
  if [[ -n $o ]]; then
    ir_o=$(ratio "${ir[$name]}" "${ir[$o]}") wall_o=$(wall_vs "$name" "$o") rss_o=$(ratio "${rss[$name]}" "${rss[$o]}")
  else
    ir_o=— wall_o=— rss_o=—
  fi
  label=$name
  [[ $name == openssl* || $name == /bin/true ]] || label="\`$name\`"
  echo "| $label | $(grouped "${ir[$name]}") | $(ratio "${ir[$name]}" "${ir[$floor]}") | $ir_o" \
    "| $(printf %.3f "${wall[$name]}") | $(wall_ratio "$name") | $wall_o | $(printf %.3f "${wall_typical[$name]}")" \
    "| ${rss[$name]} | $rss_o |"
done

# goal LABEL VALUE LIMIT [wall]: met when VALUE <= LIMIT.
goal() {
  local verdict
  verdict=$(awk -v v="${2//,/}" -v l="${3//,/}" 'BEGIN { print (v + 0 <= l + 0) ? "met" : "NOT MET" }')
  # Three runs say nothing about a wall-time goal.
  [[ ${4:-} == wall ]] && ((quick)) && verdict="not judged in a quick run"
  echo "- $1: $2 (goal ≤ $3): $verdict"
}
peak=0 peak_name=
for name in check public-key "sign (3 B)" "sign (100 KiB)" generate-key delete-key; do
  if ((rss[$name] > peak)); then peak=${rss[$name]} peak_name=$name; fi
done
echo
echo "Goals:"
goal "\`sign\` (3 B), instructions" "$(grouped "${ir["sign (3 B)"]}")" 2,000,000
goal "\`sign\` (3 B), instructions × openssl dgst -sign" "$(ratio "${ir["sign (3 B)"]}" "${ir["openssl dgst -sign (3 B)"]}")" 0.15
goal "\`public-key\`, instructions" "$(grouped "${ir[public-key]}")" 1,000,000
goal "\`check\`, instructions" "$(grouped "${ir[check]}")" 1,000,000
goal "peak RSS of any command (KiB, \`$peak_name\`)" "$peak" 4095  # under 4 MiB
goal "\`sign\` (3 B), wall time (fastest) × /bin/true" "$(wall_ratio "sign (3 B)")" 2.5 wall
