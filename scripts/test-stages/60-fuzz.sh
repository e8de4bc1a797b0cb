#!/usr/bin/env bash
# Differential fuzzing with libFuzzer (clang, ASan + UBSan): Base64Encode
# against OpenSSL's encoder and decoder, the DER encoders against OpenSSL's
# parser, the key file parser and key loader for crashes, the sealed key
# file's parser and loader (no Argon2 per input), the Assuan line
# classifier and the TSS2 key blob decoder round trips. A short run of each
# here; a longer one:
#   FUZZ_SECONDS=3600 ./test fuzz
# A failure leaves its input as build-fuzz/crash-*; replay it with
#   build-fuzz/fuzz/<target>_fuzz build-fuzz/crash-...
set -euo pipefail
scripts/deps.sh build test fuzz
seconds=${FUZZ_SECONDS:-20}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DARDO_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target base64_fuzz der_fuzz key_file_fuzz \
  sealed_key_file_fuzz assuan_fuzz tpm_key_blob_fuzz

corpus=build-fuzz/corpus
mkdir -p "$corpus"/base64 "$corpus"/der "$corpus"/key_file "$corpus"/sealed_key_file \
  "$corpus"/assuan "$corpus"/tpm_key_blob
# A whole key file as the parser's first input: a throwaway key, made here.
seed=$corpus/key_file/seed
if [[ ! -f $seed ]]; then
  {
    printf 'ardo-keychain key 1\nalgorithm: ECDSA_P256\nui-policy-version: 1\nui-policy-flags: 1\n'
    printf 'ui-policy-creation-title: Ardo%%20CLI\nui-policy-description: Biometric%%20key\n'
    openssl ecparam -name prime256v1 -genkey -noout
  } >"$seed"
fi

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

for target in base64 der key_file sealed_key_file assuan tpm_key_blob; do
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/)
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  seeds=()
  [[ -d fuzz/seeds/$target ]] && seeds=("fuzz/seeds/$target")
  log=build-fuzz/$target.log
  if ! "build-fuzz/fuzz/${target}_fuzz" "${options[@]}" "$corpus/$target" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $target FAILED (log: $log)"
    exit 1
  fi
  echo "fuzzing $target: $(grep -E '^Done' "$log")"
done
