# shellcheck shell=bash
# Sourced by the tests and benches that need a user who answers at once.
#   write_fake_pinentry <path> <PIN> [--no-repeat] [--log <file>]
# writes a pinentry that answers OK to every question and the PIN to
# GETPIN. By default it has a repeat field of its own, as pinentry-curses and
# the graphical ones have, so a new PIN is entered once; with --no-repeat it
# refuses SETREPEAT, so a new PIN is asked twice. With --log, every line it
# is sent is appended to <file>. The PIN and the file may hold any
# character: the written script gets them as quoted data, never as code.

# <text>: the text as one single-quoted word of sh: a ' in it becomes '\''.
sh_quote() {
  local quote="'"
  printf "'%s'" "${1//$quote/$quote\\$quote$quote}"
}

write_fake_pinentry() {
  local path=$1 pin=$2 data repeated="echo 'S PIN_REPEATED'; " setrepeat="" log=""
  shift 2
  # shellcheck disable=SC2016 # $line is the written script's own
  while [[ $# -gt 0 ]]; do
    case $1 in
      --no-repeat)
        repeated=""
        setrepeat="    SETREPEAT*) echo 'ERR 536871187 Unknown IPC command' ;;"
        ;;
      --log) log="  printf '%s\\n' \"\$line\" >>$(sh_quote "$2")"; shift ;;
      *) echo "write_fake_pinentry: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  # As a real pinentry sends it: an Assuan data line escapes %, CR and LF.
  data=${pin//%/%25}
  data=${data//$'\r'/%0D}
  data=${data//$'\n'/%0A}
  cat >"$path" <<EOF
#!/bin/sh
data=$(sh_quote "$data")
echo OK
while IFS= read -r line; do
$log
  case \$line in
    GETPIN) ${repeated}printf 'D %s\\n' "\$data"; echo OK ;;
$setrepeat
    *) echo OK ;;
  esac
done
EOF
  chmod 700 "$path"
}
