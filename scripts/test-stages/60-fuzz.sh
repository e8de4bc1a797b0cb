#!/usr/bin/env bash
# Differential fuzzing with libFuzzer (clang, ASan + UBSan): Base64Encode
# against OpenSSL's encoder and decoder, the DER encoders against OpenSSL's
# parser, the key file parser and key loader for crashes, the sealed key
# file's parser and loader (no Argon2 per input), the Assuan line
# classifier and the TSS2 key blob decoder round trips, and what a pinentry
# returns through the PIN rules and zxcvbn's estimate (a chosen PIN is taken
# again when entered). A short run of each
# here; a longer one:
#   FUZZ_SECONDS=3600 ./test fuzz
# A failure leaves its input as build/fuzz/crash-*; replay it with
#   build/fuzz/fuzz/<target>_fuzz build/fuzz/crash-...
set -euo pipefail
scripts/deps.sh build test fuzz
# shellcheck source=scripts/lib/key_file.sh
source scripts/lib/key_file.sh
seconds=${FUZZ_SECONDS:-20}
# fuzz/<target>_fuzz.cpp builds build/fuzz/fuzz/<target>_fuzz (the fuzz
# presets build them all), with its corpus in build/fuzz/corpus/<target>, and
# fuzz/seeds/<target> and fuzz/<target>.dict as its seeds and dictionary
# where there are such.
targets=(base64 der key_file sealed_key_file assuan tpm_key_blob pin_entry)
build=build/fuzz
cmake --workflow --preset fuzz

corpus=$build/corpus
for target in "${targets[@]}"; do mkdir -p "$corpus/$target"; done
# A whole key file as the parser's first input: a throwaway key, made here.
seed=$corpus/key_file/seed
[[ -f $seed ]] || write_v1_key_file "$seed" 1

# A sealed key file: a throwaway public key, random salt, nonce and sealed
# bytes (the parser and loader never open the seal with a PIN).
seed=$corpus/sealed_key_file/seed
if [[ ! -f $seed ]]; then
  point=$(openssl ecparam -name prime256v1 -genkey -noout |
    openssl ec -pubout -conv_form uncompressed -outform DER 2>/dev/null | tail -c 65 | od -An -tx1 | tr -d ' \n')
  {
    printf 'ardo-keychain key 2\nalgorithm: ECDSA_P256\nui-policy-version: 1\nui-policy-flags: 1\n'
    printf 'ui-policy-creation-title: Ardo%%20CLI\nui-policy-description: Biometric%%20key\n'
    printf 'public-key: %s\nseal-kdf: argon2id v=19 m=65536 t=3 p=1\n' "$point"
    printf 'seal-salt: %s\nseal-cipher: chacha20-poly1305\n' "$(openssl rand -hex 16)"
    printf 'seal-nonce: %s\n' "$(openssl rand -hex 12)"
    printf -- '-----BEGIN ARDO SEALED EC PRIVATE KEY-----\n%s\n' "$(openssl rand -base64 48)"
    printf -- '-----END ARDO SEALED EC PRIVATE KEY-----\n'
  } >"$seed"
fi

for target in "${targets[@]}"; do
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  seeds=()
  [[ -d fuzz/seeds/$target ]] && seeds=("fuzz/seeds/$target")
  log=$build/$target.log
  if ! "$build/fuzz/${target}_fuzz" "${options[@]}" "$corpus/$target" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $target FAILED (log: $log)"
    exit 1
  fi
  echo "fuzzing $target: $(grep -E '^Done' "$log")"
done
