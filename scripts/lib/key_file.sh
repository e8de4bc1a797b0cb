# shellcheck shell=bash
# Sourced by the tests and benches that need a key file in the plain form
# (version 1), as the program wrote it before PINs: the header, an optional
# UI policy and an EC PRIVATE KEY block written by OpenSSL.
#   write_v1_key_file <path> [<ui-policy-flags> [<PEM file>]]
# Without flags the file has no UI policy; with them, the policy of the
# program's own keys. Without a PEM file a new key is generated. The file is
# written with mode 600.
write_v1_key_file() {
  local path=$1 flags=${2:-} pem=${3:-}
  (
    umask 077
    {
      printf 'ardo-keychain key 1\nalgorithm: ECDSA_P256\n'
      if [[ -n $flags ]]; then
        printf 'ui-policy-version: 1\nui-policy-flags: %s\n' "$flags"
        printf 'ui-policy-creation-title: Ardo%%20CLI\n'
        printf 'ui-policy-description: Biometric%%20key%%20for%%20payment%%20attestation\n'
      fi
      if [[ -n $pem ]]; then
        cat "$pem"
      else
        openssl ecparam -name prime256v1 -genkey -noout
      fi
    } >"$path"
  )
  chmod 600 "$path"
}
