#!/usr/bin/env bash
# What one run of each command costs, next to the exec floor (/bin/true), to
# the loading floors (bench/floor.c: an empty program with the program's
# libraries, then with the cryptography loaded as the program loads it) and
# to the OpenSSL command a user would otherwise run for the same job:
# instructions (callgrind; repeatable), wall time (hyperfine) and peak
# memory (/usr/bin/time), on a plain key and on keys sealed with each
# Argon2id setting, their instructions split into Argon2id and the rest.
# Builds the release binary
# of the run preset (build/run, as ./run) and writes doc/performance.md:
# bench/performance.md.in, the page's text, with this run's date, commit,
# machine, tables, goals and figures filled in.
#   bench/run.sh                 the full run; writes doc/performance.md
#   bench/run.sh --quick         a few repetitions only: shows the bench works,
#                                prints the page and writes no file
#   bench/run.sh --rounds N      N rounds of 10 timed runs per command (default 30)
#   bench/run.sh --output PATH   writes the page to PATH instead
#   bench/run.sh --profiles DIR  also keeps each callgrind profile in DIR,
#                                for callgrind_annotate
# Each goal is one line of the page:
#   - <label>: <value> (goal ≤ <limit>): met | NOT MET | not judged
# ("not judged": a wall-time goal in a quick run).
set -euo pipefail

# Every process measured sees the same small environment, whoever starts the
# bench: the environment's size is part of what exec costs.
if [[ -z ${ARDO_BENCH_CLEAN_ENV:-} ]]; then
  exec env -i ARDO_BENCH_CLEAN_ENV=1 PATH="$PATH" TMPDIR="${TMPDIR:-/tmp}" LC_ALL=C "$0" "$@"
fi
unset ARDO_BENCH_CLEAN_ENV

rounds=30 runs=10 warmup=3 rss_runs=5 profiles= quick=0 output=doc/performance.md
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) rounds=1 runs=3 warmup=1 rss_runs=1 quick=1 output= ;;
    --rounds) rounds=$2; shift ;;
    --output) output=$(realpath -m "$2"); shift ;;
    --profiles) profiles=$(realpath -m "$2"); mkdir -p "$profiles"; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--rounds N] [--output PATH] [--profiles DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
root=$PWD

# What is measured is the tree as it is now: its commit, marked "-dirty"
# where a file differs from it (the page itself apart, which every full run
# rewrites). Taken before the build, so that editing meanwhile changes nothing.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ $commit != unknown && -n $(git status --porcelain -- . ':(exclude)doc/performance.md') ]]; then
  commit+=-dirty
fi
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# shellcheck source=scripts/lib/pinentry.sh
source scripts/lib/pinentry.sh
# shellcheck source=scripts/lib/key_file.sh
source scripts/lib/key_file.sh

scripts/deps.sh build bench
mkdir -p build/run
if ! { cmake --workflow --preset run; } >build/run/bench-build.log 2>&1; then
  cat build/run/bench-build.log >&2
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi
prog=$root/build/run/ardo-keychain-win

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME"
# The software provider is what is measured. A dialog would be the user's
# time, not the program's: the plain signing key below carries no protect
# flag, and a prompt that came anyway fails the run here. Only the rows that
# need a PIN or a yes/no answer get the pinentry script below, which answers
# at once (ARDO_KEYCHAIN_PINENTRY set for that measurement alone).
export ARDO_KEYCHAIN_PINENTRY=/bin/false
# Where a TPM answers, the program would use it instead (bench/tpm-sign.sh
# measures that provider).
export ARDO_KEYCHAIN_TCTI=none

fail() { echo "bench/run.sh: $*" >&2; exit 1; }

# A user who answers at once (scripts/lib/pinentry.sh).
pin=bench-pin-0042
pinentry=$work/pinentry
write_fake_pinentry "$pinentry" "$pin"
with_pinentry() { ARDO_KEYCHAIN_PINENTRY=$pinentry "$@"; }

# The loading floors: bench/floor.c linked against the libraries that the
# program links (its NEEDED entries), with its link flags.
floor_prog=$work/floor
linked=$(objdump -p "$prog" | awk '/NEEDED/ && $2 != "libc.so.6" { printf " -l:%s", $2 }')
# shellcheck disable=SC2086 # one word per library
cc -O2 -o "$floor_prog" bench/floor.c -Wl,-z,now -Wl,-z,relro -Wl,--no-as-needed $linked ||
  fail "bench/floor.c does not build"
for arg in "" hogweed "d*G"; do "$floor_prog" ${arg:+"$arg"} || fail "the loading floor fails ($arg)"; done

# The fixtures: plain key files as the program read them before PINs (its
# PEM block written by OpenSSL), without the protect flag for signing and
# with it for the yes/no row; a key sealed under the PIN by generate-key,
# with today's Argon2id setting, and one sealed under the same PIN with the
# first setting (bench/sealed-p1.key, made by the program before the
# setting changed); two challenges.
store=$XDG_DATA_HOME/ardo-keychain/software
key=$store/ardo-cli-attestation.key
mkdir -p "$XDG_DATA_HOME" && mkdir -m 700 "$XDG_DATA_HOME/ardo-keychain" "$store"
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$work/key.pem")
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null || fail "OpenSSL cannot read its key"
write_v1_key_file "$work/plain.key" 0 "$work/key.pem"
write_v1_key_file "$work/confirm.key" 1 "$work/key.pem"
line=$(with_pinentry "$prog" generate-key | tr -d '\r')
[[ $line == OK:* ]] || fail "generate-key failed: $line"
[[ -f $key ]] || fail "no key in the software provider's store ($key)"
[[ $(head -n 1 "$key") == 'ardo-keychain key 2' ]] || fail "generate-key made no sealed key"
cp "$key" "$work/sealed.key"
printf '%s' "${line#OK:}" | base64 -d | openssl pkey -pubin -inform DER -out "$work/sealed.pub.pem" ||
  fail "OpenSSL cannot read generate-key's public key"
# Which setting each sealed key has, as the file says.
kdf_of() { sed -n 's/^seal-kdf: argon2id //p' "$1"; }
kdf_new=$(kdf_of "$work/sealed.key")
cp bench/sealed-p1.key "$work/sealed-p1.key"
chmod 600 "$work/sealed-p1.key"
kdf_old=$(kdf_of "$work/sealed-p1.key")
[[ $kdf_new != "$kdf_old" ]] || fail "bench/sealed-p1.key has the setting of a new key ($kdf_new)"
ln -f "$work/sealed-p1.key" "$key"
line=$("$prog" public-key | tr -d '\r')
[[ $line == OK:* ]] || fail "public-key (bench/sealed-p1.key) failed: $line"
printf '%s' "${line#OK:}" | base64 -d | openssl pkey -pubin -inform DER -out "$work/sealed-p1.pub.pem" ||
  fail "OpenSSL cannot read bench/sealed-p1.key's public key"
printf abc >"$work/c3"
head -c 102400 /dev/zero | tr '\0' a >"$work/c100k"
short=$(<"$work/c3")
long=$(<"$work/c100k")
# A hard link, not a copy: a key file rewritten just before a run slows the
# run that reads it (by 0.1 ms here, the file system is still busy with the
# write), where a user's key was written long ago. The program never writes
# a key in place, so the link's other name stays as it is.
sync "$work"/*.key
restore_key() { ln -f "$work/$1.key" "$key"; }  # plain, confirm, sealed or sealed-p1

# The program's signatures must verify before their cost means anything.
# verify_sign KEY PUBLIC CHALLENGE [command prefix]
verify_sign() {
  local line
  restore_key "$1"
  line=$("${@:4}" "$prog" sign "$(<"$work/$3")" | tr -d '\r')
  [[ $line == OK:* ]] || fail "sign ($1 key, $3) failed: $line"
  printf '%s' "${line#OK:}" | base64 -d >"$work/sig.der"
  openssl dgst -sha256 -verify "$work/$2" -signature "$work/sig.der" "$work/$3" >/dev/null ||
    fail "the signature ($1 key, $3) does not verify"
}
verify_sign plain pub.pem c3
verify_sign plain pub.pem c100k
verify_sign confirm pub.pem c3 with_pinentry
verify_sign sealed sealed.pub.pem c3 with_pinentry
verify_sign sealed-p1 sealed-p1.pub.pem c3 with_pinentry
# public-key reports the key that signs: the plain key's is OpenSSL's own.
restore_key plain
line=$("$prog" public-key | tr -d '\r')
[[ ${line#OK:} == "$(openssl pkey -pubin -in "$work/pub.pem" -outform DER | base64 -w0)" ]] ||
  fail "public-key of the plain key is not OpenSSL's: $line"

declare -A ir argon2 worker_ir wall wall_typical wall_rel rss
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# measure NAME KEY COMMAND...: KEY ("plain", "confirm", "sealed",
# "sealed-p1" or "-") is put in place before each run of the command, outside
# what is measured.
measure() {
  local name=$1 restore=$2
  shift 2
  echo "measuring $name" >&2
  local prep=(true) hprep=()
  if [[ $restore != - ]]; then
    prep=(restore_key "$restore")
    hprep=(--prepare true --prepare "$(printf '%q ' ln -f "$work/$restore.key" "$key")")
  fi
  local log=$work/callgrind.log out=$work/profile.callgrind
  [[ -n $profiles ]] && out=$profiles/${name//[^A-Za-z0-9_-]/_}.callgrind
  rm -f "$out" "$out"-*
  "${prep[@]}"
  # One profile a thread: out-01 is the main thread's. A child that the
  # program forks and that never execs (generate-key's look-alike lookup,
  # confusables.h) would write its own totals into the same log and
  # profile: it is left silent, as the pinentry, which execs, is unmeasured.
  valgrind --tool=callgrind --separate-threads=yes --child-silent-after-fork=yes \
    --callgrind-out-file="$out" --log-file="$log" \
    "$@" >/dev/null || fail "$name failed under callgrind"
  ir[$name]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log")
  # Argon2id: everything under libargon2's entry point, which the rest of the
  # process never calls into, and every other thread: libargon2 starts the
  # only ones, to fill its lanes.
  local main_argon2 workers
  main_argon2=$(callgrind_annotate --inclusive=yes --threshold=100 "$out-01" |
    awk '!n && /[^A-Za-z_]argon2_ctx( |$)/ { gsub(/,/, "", $1); print $1; n = 1 }')
  # (Under valgrind one thread runs at a time, and a thread that ends gives
  # its number to the next: all of them may be in one profile.)
  workers=$(awk '/^totals:/ && FILENAME !~ /-01$/ { sum += $2 } END { print sum + 0 }' "$out"-*)
  argon2[$name]=$((${main_argon2:-0} + workers))
  worker_ir[$name]=$workers
  [[ -n $profiles ]] || rm -f "$out" "$out"-*

  # Wall time comes in rounds, each a hyperfine call that times the floor and
  # then the command. On a shared machine the load drifts and other work
  # delays some runs: the fastest run of a round, and its ratio to the floor's
  # fastest run in the same round, hold steady where medians do not.
  local round fast=() typical=() rels=()
  for ((round = 0; round < rounds; round++)); do
    "${prep[@]}"
    # "command", not $name: the CSV is split at every comma, and some names hold one.
    hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${hprep[@]}" \
      --export-csv "$work/wall.csv" -n floor /bin/true -n command "$(printf '%q ' "$@")" \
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
measure "loading floor" - "$floor_prog"
measure "loading floor + Hogweed" - "$floor_prog" hogweed
measure "loading floor + Hogweed + d·G" - "$floor_prog" "d*G"
# check reads no key file: one row for every kind of key.
measure "check" - "$prog" check
measure "public-key" plain "$prog" public-key
measure "public-key, sealed" sealed "$prog" public-key
measure "openssl pkey -pubout" - openssl pkey -in "$work/key.pem" -pubout -outform DER -out /dev/null
measure "sign (3 B)" plain "$prog" sign "$short"
measure "openssl dgst -sign (3 B)" - "${sign_openssl[@]}" "$work/c3"
measure "sign (100 KiB)" plain "$prog" sign "$long"
measure "openssl dgst -sign (100 KiB)" - "${sign_openssl[@]}" "$work/c100k"
# The same plain key asking yes/no through the pinentry script: the
# dialog's cost, which the sealed key's signature pays as well.
with_pinentry measure "sign, yes/no (3 B)" confirm "$prog" sign "$short"
with_pinentry measure "sign, sealed (3 B)" sealed "$prog" sign "$short"
with_pinentry measure "sign, sealed p=1 (3 B)" sealed-p1 "$prog" sign "$short"
with_pinentry measure "generate-key" plain "$prog" generate-key
measure "openssl ecparam -genkey" - openssl ecparam -genkey -name prime256v1 -noout -out "$work/gen.pem"
measure "delete-key" plain "$prog" delete-key
measure "delete-key, sealed" sealed "$prog" delete-key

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
loading="loading floor"
loaded="loading floor + Hogweed"
multiplied="loading floor + Hogweed + d·G"
sealed="sign, sealed (3 B)"
sealed_old="sign, sealed p=1 (3 B)"
yesno="sign, yes/no (3 B)"
# Argon2id's 64 MiB and its instructions belong to the seal: the commands
# that derive one are split out, and the goals judge the rest.
sealed_rows=("$sealed" "$sealed_old" generate-key)
lanes_of() { sed -n 's/.* p=\([0-9]*\).*/\1/p' <<<"$1"; }
for name in "${sealed_rows[@]}"; do
  ((argon2[$name] > 0)) || fail "no Argon2id in the profile of $name"
done
# Lanes are filled on threads of their own where there is more than one
# core: the shorter wait that a setting with lanes is for.
if (($(nproc) > 1 && $(lanes_of "$kdf_new") > 1)); then
  for name in "$sealed" generate-key; do
    ((worker_ir[$name] > 0)) || fail "$name fills its $(lanes_of "$kdf_new") lanes on one thread"
  done
fi
without_argon2=(check public-key "public-key, sealed" "sign (3 B)" "sign (100 KiB)" "$yesno"
  delete-key "delete-key, sealed")
peak=0 peak_name=
for name in "${without_argon2[@]}"; do
  ((argon2[$name] == 0)) || fail "$name runs Argon2id"
  if ((rss[$name] > peak)); then peak=${rss[$name]} peak_name=$name; fi
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# The figures that the text below quotes, from this run.
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
declare -A fig=(
  [floor]=$(grouped "${ir[$floor]}")
  [loading]=$(grouped "${ir[$loading]}")
  [loading_extra]=$(grouped $((ir[$loading] - ir[$floor])))
  [hogweed_extra]=$(grouped $((ir[$loaded] - ir[$loading])))
  [mul_extra]=$(grouped $((ir[$multiplied] - ir[$loaded])))
  [multiplied]=$(grouped "${ir[$multiplied]}")
  [public_key]=$(grouped "${ir[public-key]}")
  [public_key_extra]=$(grouped $((ir[public-key] - ir[$multiplied])))
  [public_key_sealed]=$(grouped "${ir["public-key, sealed"]}")
  [check_extra]=$(grouped $((ir[check] - ir[$floor])))
  [check_over_loading]=$(grouped $((ir[check] - ir[$loading])))
  [kdf_new]=$kdf_new [kdf_old]=$kdf_old [cores]=$(nproc)
  [long_extra]=$(grouped $((ir["sign (100 KiB)"] - ir["sign (3 B)"])))
  [yesno_extra]=$(grouped $((ir[$yesno] - ir["sign (3 B)"])))
  [yesno_ms]=$(difference "${wall[$yesno]}" "${wall["sign (3 B)"]}")
  [sealed_ms]=$(difference "${wall[$sealed]}" "${wall[$yesno]}")
  [argon2_share]=$(awk -v a="${argon2[$sealed]}" -v t="${ir[$sealed]}" 'BEGIN { printf "%.1f", 100 * a / t }')
  [argon2_million]=$(grouped "$(awk -v a="${argon2[$sealed]}" 'BEGIN { printf "%.0f", a / 1e6 }')")
  [sealed_rest]=$(grouped $((ir[$sealed] - argon2[$sealed])))
  [sealed_extra]=$(grouped $((ir[$sealed] - argon2[$sealed] - ir["sign (3 B)"])))
  [generate_rest]=$(grouped $((ir[generate-key] - argon2[generate-key])))
  [rounds]=$rounds [runs]=$runs [warmup]=$warmup [rss_runs]=$rss_runs
)
# goal LABEL VALUE LIMIT [wall]: met when VALUE <= LIMIT. Every goal is one
# line of this form, which a guard can read:
#   - <label>: <value> (goal ≤ <limit>): met | NOT MET | not judged
goal() {
  local verdict
  verdict=$(awk -v v="${2//,/}" -v l="${3//,/}" 'BEGIN { print (v + 0 <= l + 0) ? "met" : "NOT MET" }')
  # Three runs say nothing about a wall-time goal.
  [[ ${4:-} == wall ]] && ((quick)) && verdict="not judged"
  echo "- $1: $2 (goal ≤ $3): $verdict"
}

header() {
  local cpu os
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  os=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
  echo "Measured on $(date -u +%Y-%m-%d) at commit \`$commit\`, on $(nproc) cores of" \
    "\"${cpu:-an unnamed CPU}\" (as \`/proc/cpuinfo\` names it), Linux $(uname -r)${os:+, $os}," \
    "with $(openssl version | cut -d' ' -f1-2), $(valgrind --version) and hyperfine" \
    "$(hyperfine --version | cut -d' ' -f2). Load average $load_start at the start, $load_end at the end."
  if ((quick)); then
    echo
    echo "**A quick run** (\`bench/run.sh --quick\`): its instruction counts are as exact as a full" \
      "run's; its times and peak memory come from a few runs only and say little."
  elif ((rounds != 30)); then
    echo
    echo "**A shortened run**: $rounds rounds of timing where a full run takes 30" \
      "(\`bench/run.sh --rounds $rounds\`). The instruction counts are exact either way."
  fi
}

figures_table() {
  echo "| Command | Instructions | × floor | × OpenSSL | Wall, fastest (ms) | × floor | × OpenSSL | Wall, typical (ms) | Peak RSS (KiB) | × OpenSSL |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
  local name o ir_o wall_o rss_o label
  for name in "$floor" "$loading" "$loaded" "$multiplied" check public-key "public-key, sealed" \
    "openssl pkey -pubout" "sign (3 B)" "openssl dgst -sign (3 B)" \
    "sign (100 KiB)" "openssl dgst -sign (100 KiB)" "$yesno" "$sealed" "$sealed_old" \
    generate-key "openssl ecparam -genkey" delete-key "delete-key, sealed"; do
    o=${openssl_of[$name]:-}
    if [[ -n $o ]]; then
      ir_o=$(ratio "${ir[$name]}" "${ir[$o]}") wall_o=$(wall_vs "$name" "$o") rss_o=$(ratio "${rss[$name]}" "${rss[$o]}")
    else
      ir_o=— wall_o=— rss_o=—
    fi
    label=$name
    [[ $name == openssl* || $name == "$floor" || $name == loading* ]] || label="\`$name\`"
    echo "| $label | $(grouped "${ir[$name]}") | $(ratio "${ir[$name]}" "${ir[$floor]}") | $ir_o" \
      "| $(printf %.3f "${wall[$name]}") | $(wall_ratio "$name") | $wall_o | $(printf %.3f "${wall_typical[$name]}")" \
      "| ${rss[$name]} | $rss_o |"
  done
}

seal_split() {
  local name
  echo "| Command | Argon2id setting | Threads | Instructions | Argon2id | The rest |"
  echo "|---|---|--:|--:|--:|--:|"
  local kdf lanes
  for name in "${sealed_rows[@]}"; do
    kdf=$kdf_new
    [[ $name == "$sealed_old" ]] && kdf=$kdf_old
    # The program's threads: one a lane, as many as there are cores.
    lanes=$(lanes_of "$kdf")
    echo "| \`$name\` | $kdf | $((lanes < $(nproc) ? lanes : $(nproc))) | $(grouped "${ir[$name]}")" \
      "| $(grouped "${argon2[$name]}") | $(grouped $((ir[$name] - argon2[$name]))) |"
  done
}

goals() {
  local label name kdf kdf_memory
  goal "\`sign\` (3 B), instructions" "$(grouped "${ir["sign (3 B)"]}")" 2,000,000
  goal "\`sign\` (3 B), instructions × openssl dgst -sign" "$(ratio "${ir["sign (3 B)"]}" "${ir["openssl dgst -sign (3 B)"]}")" 0.15
  for name in "$sealed" "$sealed_old"; do
    goal "\`$name\`, instructions besides Argon2id" "$(grouped $((ir[$name] - argon2[$name])))" 2,000,000
  done
  # A plain key's public key is d·G, computed: the libraries' loading and one
  # multiplication alone come to 1,343,000 (the loading floor rows), so for
  # plain keys that goal moved from 1,000,000 to 1,600,000, leaving the
  # program's own work (reading the key, the output, opening the libraries
  # it needs) the 0.25 M it takes. A sealed key keeps 1,000,000.
  goal "\`public-key\` (plain key), instructions" "$(grouped "${ir[public-key]}")" 1,600,000
  goal "\`public-key, sealed\`, instructions" "$(grouped "${ir["public-key, sealed"]}")" 1,000,000
  goal "\`check\`, instructions" "$(grouped "${ir[check]}")" 1,000,000
  label="peak RSS of every command but those with Argon2id (\`sign\` with a sealed key, \`generate-key\`)"
  goal "$label (KiB, \`$peak_name\`)" "$peak" 4095  # under 4 MiB
  # The derivation's memory (m, in KiB) and at most 4 MiB more.
  for name in "${sealed_rows[@]}"; do
    kdf=$kdf_new
    [[ $name == "$sealed_old" ]] && kdf=$kdf_old
    kdf_memory=$(sed -n 's/.* m=\([0-9]*\) .*/\1/p' <<<"$kdf")
    goal "\`$name\`, peak RSS (KiB; Argon2id $kdf)" "${rss[$name]}" "$(grouped $((kdf_memory + 4096)))"
  done
  goal "\`sign\` (3 B), wall time (fastest) × /bin/true" "$(wall_ratio "sign (3 B)")" 2.5 wall
  goal "\`$sealed\` ($kdf_new) against \`$sealed_old\` ($kdf_old), wall time (fastest)" \
    "$(wall_vs "$sealed" "$sealed_old")" 0.75 wall
}

# The TPM commands per command word come from bench/tpm-sign.sh (a swtpm of
# its own; counts, not times), in a full run where swtpm is installed.
tpm_counts=
if ((!quick)) && command -v swtpm >/dev/null; then
  tpm_counts=$(bench/tpm-sign.sh --counts) || fail "bench/tpm-sign.sh --counts failed"
fi
# The page: bench/performance.md.in with each @name@ replaced by fig[name].
# (Bash 5.2 would read "&" in a replacement as the matched text.)
shopt -u patsub_replacement 2>/dev/null || true
fig+=(
  [header]=$(header)
  [figures]=$(figures_table)
  [seal_split]=$(seal_split)
  # Both rows start the same pinentry script and are answered the same way:
  # what the sealed key adds is the derivation and the opening of the seal.
  [sealed_vs_yesno]="\`$sealed\` against \`$yesno\`, wall time (fastest): $(awk -v a="${wall[$sealed]}" \
    -v b="${wall[$yesno]}" 'BEGIN { printf "%+.3f ms", a - b }'), × $(wall_vs "$sealed" "$yesno")."
  [goals]=$(goals)
  [tpm_counts]=${tpm_counts:-"Not measured in this run (a quick run, or no swtpm): \`bench/tpm-sign.sh --counts\`."}
)
page() {
  local text key
  text=$(<bench/performance.md.in)
  for key in "${!fig[@]}"; do text=${text//@$key@/${fig[$key]}}; done
  if grep -qE '@[a-z_0-9]+@' <<<"$text"; then
    fail "bench/performance.md.in names a figure that bench/run.sh has not got: $(grep -oE '@[a-z_0-9]+@' <<<"$text" | sort -u | tr '\n' ' ')"
  fi
  printf '%s\n' "$text"
}

if [[ -n $output ]]; then
  page >"$work/page.md"
  mkdir -p "$(dirname "$output")"
  cp "$work/page.md" "$output"
  cat "$output"
  echo >&2
  echo "bench/run.sh: wrote $output" >&2
else
  page
fi
