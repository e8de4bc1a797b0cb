# shellcheck shell=bash
# Sourced by the test scripts that count their failures and report them at
# the end, rather than stopping at the first:
#   fail <message>                 reports one failure and counts it
#   checks_done <what> <message>   exits 1 if any failed ("<n> <what> checks
#                                  failed"), else prints <message>
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
checks_done() {
  if [[ $failures -gt 0 ]]; then
    echo "$failures $1 checks failed" >&2
    exit 1
  fi
  echo "$2"
}
