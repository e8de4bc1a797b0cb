#!/usr/bin/env bash
# "sign" through the TPM provider, next to tpm2-tools doing the same job on
# the same TPM (a swtpm started here on loopback, stopped at the end) and next
# to the software provider: the TPM commands sent per sign (tpm2-tss's pcap
# TCTI records them), wall time (hyperfine) and, for the program,
# instructions of its own process (callgrind; the TPM's work is in swtpm, the
# dialog's in pinentry). The TPM provider is measured without and with the
# standard storage key persistent at 0x81000001. Builds the release binary of
# the run preset, in build/run (as ./run).
#   bench/tpm-sign.sh            the full run
#   bench/tpm-sign.sh --quick    a few runs only: shows the bench works
#   bench/tpm-sign.sh --counts   only the TPM commands per command word, as a
#                                Markdown table with its goals (bench/run.sh
#                                puts it on doc/performance.md)
#
# The tpm2-tools rows:
#   tpm2_sign, loaded key   tpm2_sign -d -p PIN with the key as a saved
#                           context: the TPM loads the saved context, then
#                           signs (tpm2-tools sends the PIN in a password
#                           session, in clear; the provider salts a session)
#   tpm2-tools, same steps  what the provider does for each signature without
#                           a persistent storage key: recreate the storage
#                           primary key, load the key's blobs under it, sign,
#                           three processes
# The provider's key has a PIN, as every key made with the protect flag does;
# a pinentry script here gives it, so "sign" includes starting that script.
# swtpm has no resource manager and tpm2-tools leaves objects loaded, so
# every timed run starts after tpm2_flushcontext -t (untimed).
set -euo pipefail

# Every process measured sees the same small environment.
if [[ -z ${ARDO_BENCH_CLEAN_ENV:-} ]]; then
  exec env -i ARDO_BENCH_CLEAN_ENV=1 PATH="$PATH" TMPDIR="${TMPDIR:-/tmp}" LC_ALL=C "$0" "$@"
fi
unset ARDO_BENCH_CLEAN_ENV

runs=30 warmup=3 counts_only=0
case ${1:-} in
  --quick) runs=3 warmup=1 ;;
  --counts) counts_only=1 ;;
  "") ;;
  *) echo "usage: bench/tpm-sign.sh [--quick | --counts]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/pinentry.sh
source scripts/lib/pinentry.sh
# shellcheck source=scripts/lib/swtpm.sh
source scripts/lib/swtpm.sh
# shellcheck source=scripts/lib/key_file.sh
source scripts/lib/key_file.sh

scripts/deps.sh build tpm bench
mkdir -p build/run
if ! cmake --workflow --preset run >build/run/tpm-sign-build.log 2>&1; then
  cat build/run/tpm-sign-build.log >&2
  echo "bench/tpm-sign.sh: the build failed" >&2
  exit 1
fi
prog=$PWD/build/run/ardo-keychain-win

fail() { echo "bench/tpm-sign.sh: $*" >&2; exit 1; }

work=$(mktemp -d)
stop_swtpm() {
  if [[ -n $swtpm_pid ]]; then tpm2_shutdown >/dev/null 2>&1 || true; fi
  swtpm_stop
}
trap 'stop_swtpm; rm -rf "$work"' EXIT

swtpm_start "$work/state" || fail "swtpm did not start"
export TPM2TOOLS_TCTI=$swtpm_tcti
for _ in $(seq 50); do tpm2_getrandom 8 >/dev/null 2>&1 && break; sleep 0.1; done
tpm2_getrandom 8 >/dev/null 2>&1 || fail "swtpm does not answer"

export ARDO_KEYCHAIN_TCTI=$TPM2TOOLS_TCTI HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME"
# The PIN comes from a script that answers at once; the software key below
# has no protect flag, so it asks nobody.
pin=bench-pin-0042
write_fake_pinentry "$work/pinentry" "$pin"
export ARDO_KEYCHAIN_PINENTRY=$work/pinentry

# Fixtures: a TPM key (with its PIN) made by the program, a software key
# (without the protect flag); the TPM key's blobs for tpm2-tools; the
# challenge and its SHA-256 digest.
make_key() {  # provider directory, TCTI setting
  local line
  line=$(ARDO_KEYCHAIN_TCTI=$2 "$prog" generate-key | tr -d '\r')
  [[ $line == OK:* ]] || fail "generate-key ($1) failed: $line"
  local key=$XDG_DATA_HOME/ardo-keychain/$1/ardo-cli-attestation.key
  [[ -f $key ]] || fail "no key in the $1 provider's store"
  printf '%s' "${line#OK:}" | base64 -d | openssl pkey -pubin -inform DER -out "$work/$1.pub.pem"
}
# A software key with the protect flag is sealed under its PIN, and each
# signature would then measure Argon2id: the row compares a key without the
# protect flag, in the plain form (written by OpenSSL), which asks nobody.
make_plain_software_key() {
  local dir=$XDG_DATA_HOME/ardo-keychain/software
  mkdir -p -m 700 "$XDG_DATA_HOME/ardo-keychain" "$dir"
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/software.pem"
  write_v1_key_file "$dir/ardo-cli-attestation.key" "" "$work/software.pem"
  openssl pkey -in "$work/software.pem" -pubout -out "$work/software.pub.pem"
}
# A new TPM key replaces the software key of its name: the TPM key first.
make_key tpm "$ARDO_KEYCHAIN_TCTI"
make_plain_software_key
tpm_key=$XDG_DATA_HOME/ardo-keychain/tpm/ardo-cli-attestation.key
sed -n '/^-----BEGIN/,$p' "$tpm_key" | sed '1d;$d' | base64 -d >"$work/key.der"
# pubkey and privkey are the TPMKey's two OCTET STRINGs, in that order.
mapfile -t blobs < <(openssl asn1parse -inform DER -in "$work/key.der" |
  sed -n 's/^ *\([0-9]*\):d=1 *hl=\([0-9]*\) *l= *\([0-9]*\) *prim: OCTET STRING.*/\1 \2 \3/p')
[[ ${#blobs[@]} -eq 2 ]] || fail "unexpected TPM key file"
for i in 0 1; do
  read -r offset header length <<<"${blobs[$i]}"
  tail -c +$((offset + header + 1)) "$work/key.der" | head -c "$length" >"$work/key.$i"
done
printf abc >"$work/challenge"
openssl dgst -sha256 -binary "$work/challenge" >"$work/digest"

primary=(tpm2_createprimary -Q -C o -g sha256 -G ecc256:aes128cfb
  -a 'restricted|decrypt|fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda'
  -c "$work/primary.ctx")
load=(tpm2_load -Q -C "$work/primary.ctx" -u "$work/key.0" -r "$work/key.1" -c "$work/key.ctx")
sign=(tpm2_sign -c "$work/key.ctx" -p "$pin" -g sha256 -d -f plain -o "$work/tools.sig" "$work/digest")
"${primary[@]}" && tpm2_flushcontext -t && "${load[@]}" && tpm2_flushcontext -t ||
  fail "tpm2-tools cannot load the provider's key"

# Every signature must verify before its cost means anything.
verify() {  # public key, signature file
  openssl dgst -sha256 -verify "$1" -signature "$2" "$work/challenge" >/dev/null ||
    fail "a signature does not verify ($2)"
}
for provider in tpm software; do
  tcti=$ARDO_KEYCHAIN_TCTI
  [[ $provider == software ]] && tcti=none
  line=$(ARDO_KEYCHAIN_TCTI=$tcti "$prog" sign abc | tr -d '\r')
  [[ $line == OK:* ]] || fail "sign ($provider) failed: $line"
  printf '%s' "${line#OK:}" | base64 -d >"$work/$provider.sig"
  verify "$work/$provider.pub.pem" "$work/$provider.sig"
done
"${sign[@]}" && tpm2_flushcontext -t || fail "tpm2_sign failed"
verify "$work/tpm.pub.pem" "$work/tools.sig"

# The TPM commands of one run of the program, from the pcap TCTI's capture
# (pcapng: enhanced packet blocks, an IPv4 and TCP header, a TPM command or
# response; the TCTI's made-up ports tell them apart, the first packet is a
# command). A command that ESAPI sends again after TPM_RC_RETRY is byte for
# byte the one before it and counts once. Prints a table row; $sent holds
# the count.
sent=
count_commands() {  # label, then the program's arguments
  local capture=$work/bus.pcap line label=$1
  shift
  rm -f "$capture"
  line=$(TCTI_PCAP_FILE=$capture ARDO_KEYCHAIN_TCTI=pcap:$ARDO_KEYCHAIN_TCTI "$prog" "$@" | tr -d '\r')
  [[ $line == OK* ]] || fail "$* through the pcap TCTI failed: $line"
  line=$(perl -e '
    my %names = (0x17A => "GetCapability", 0x173 => "ReadPublic", 0x131 => "CreatePrimary",
                 0x176 => "StartAuthSession", 0x153 => "Create", 0x157 => "Load",
                 0x15D => "Sign", 0x165 => "FlushContext");
    local $/; my $d = <STDIN>; my ($at, $port, $total, $last, @order, %n) = (0, -1, 0, "");
    while ($at + 12 <= length $d) {
      my ($type, $length) = unpack("VV", substr($d, $at, 8));
      last if $length < 12;
      if ($type == 6) {
        my $packet = substr($d, $at + 28, unpack("V", substr($d, $at + 20, 4)));
        my $ip = (ord(substr($packet, 0, 1)) & 15) * 4;
        my $to = unpack("n", substr($packet, $ip + 2, 2));
        my $payload = $ip + (ord(substr($packet, $ip + 12, 1)) >> 4) * 4;
        $port = $to if $port < 0;
        if ($to == $port) {
          my $command = substr($packet, $payload);
          if ($command ne $last) {
            my $name = $names{unpack("N", substr($command, 6, 4))} // sprintf("0x%x",
              unpack("N", substr($command, 6, 4)));
            push @order, $name unless $n{$name}++;
            $total++;
          }
          $last = $command;
        }
      }
      $at += $length;
    }
    printf "%d|%s\n", $total, join(", ", map { $n{$_} > 1 ? "$_ ×$n{$_}" : $_ } @order);
  ' <"$capture")
  sent=${line%%|*}
  printf '| %s | %s | %s |\n' "$label" "$sent" "${line#*|}"
}
persistent_srk() {  # on | off
  if [[ $1 == on ]]; then
    { "${primary[@]}" && tpm2_evictcontrol -Q -C o -c "$work/primary.ctx" 0x81000001 &&
      tpm2_flushcontext -t; } >/dev/null || fail "cannot make the storage key persistent"
  else
    tpm2_evictcontrol -Q -C o -c 0x81000001 >/dev/null || fail "cannot evict the storage key"
  fi
}
# Every command word once; generate-key and delete-key last, and the
# fixtures made again after them (a new TPM key replaces the software key).
# goal_line <what> <measured> <goal>: the same form as bench/run.sh's goals.
goal_line() {
  local verdict=met
  (($2 <= $3)) || verdict="NOT MET"
  printf -- '- %s: %s (goal ≤ %s): %s\n' "$1" "$2" "$3" "$verdict"
}
command_counts() {
  local derived persistent
  echo "| Command | TPM commands | Sent, in order of first use |"
  echo "|---|--:|---|"
  count_commands "\`check\`" check
  count_commands "\`public-key\`" public-key
  count_commands "\`sign\`, storage key derived" sign abc
  derived=$sent
  persistent_srk on
  count_commands "\`sign\`, persistent storage key" sign abc
  persistent=$sent
  persistent_srk off
  count_commands "\`generate-key\` (with its PIN)" generate-key
  count_commands "\`delete-key\`" delete-key
  make_key tpm "$ARDO_KEYCHAIN_TCTI"
  make_plain_software_key
  echo
  goal_line "\`sign\`, TPM commands, persistent storage key" "$persistent" 6
  goal_line "\`sign\`, TPM commands, storage key derived" "$derived" 8
}
if ((counts_only)); then
  command_counts
  exit 0
fi
echo "TPM commands per command word (the pcap TCTI's capture; a command sent again"
echo "after TPM_RC_RETRY counts once):"
command_counts
echo

# Instructions of the program's process (the TPM's share runs in swtpm).
echo "Instructions (callgrind, the program's process only):"
for row in "check|$ARDO_KEYCHAIN_TCTI|check" "check, no TPM configured|none|check" \
           "sign, TPM provider|$ARDO_KEYCHAIN_TCTI|sign abc" "sign, software provider|none|sign abc"; do
  IFS='|' read -r name tcti args <<<"$row"
  # shellcheck disable=SC2086
  ARDO_KEYCHAIN_TCTI=$tcti valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    --log-file="$work/callgrind.log" "$prog" $args >/dev/null || fail "$name failed under callgrind"
  printf '  %-28s %12s\n' "$name" "$(sed -n 's/.*Collected : //p' "$work/callgrind.log")"
done
echo

q() { printf '%q ' "$@"; }
# With the persistent storage key first, then without (evicted in between).
persistent_srk on
hyperfine --style basic --warmup "$warmup" --runs "$runs" --prepare 'tpm2_flushcontext -t' \
  --export-markdown "$work/persistent.md" \
  -n "sign, TPM provider, persistent storage key" "$(q "$prog" sign abc)" \
  >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; fail "hyperfine failed"; }
persistent_srk off
hyperfine --style basic --warmup "$warmup" --runs "$runs" --prepare 'tpm2_flushcontext -t' \
  --export-markdown "$work/sign.md" \
  -n "sign, TPM provider, storage key derived" "$(q "$prog" sign abc)" \
  -n "tpm2_sign, loaded key" "$(q "${sign[@]}")" \
  -n "tpm2-tools, same steps" \
     "$(q "${primary[@]}") && tpm2_flushcontext -t && $(q "${load[@]}") && tpm2_flushcontext -t && $(q "${sign[@]}")" \
  -n "sign, software provider" "ARDO_KEYCHAIN_TCTI=none $(q "$prog" sign abc)" \
  >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; fail "hyperfine failed"; }
echo "Wall time, $runs runs each after $warmup warm-up runs (swtpm on loopback):"
cat "$work/sign.md"
tail -n +3 "$work/persistent.md"
echo
echo "$(swtpm --version | head -1); tpm2-tools $(tpm2_sign --version | sed -n 's/.*version="\([^"]*\)".*/\1/p');" \
  "hyperfine $(hyperfine --version | cut -d' ' -f2); Linux $(uname -r)"
