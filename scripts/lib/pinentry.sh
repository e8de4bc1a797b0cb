# shellcheck shell=bash
# Sourced by the tests and benches that need a user who answers at once.
#   write_fake_pinentry <path> <PIN> [--no-repeat] [--log <file>]
# writes a pinentry that answers OK to every question and the PIN to
# GETPIN. By default it has a repeat field of its own, as pinentry-curses and
# the graphical ones have, so a new PIN is entered once; with --no-repeat it
# refuses SETREPEAT, so a new PIN is asked twice. With --log, every line it
# is sent is appended to <file>.
write_fake_pinentry() {
  local path=$1 pin=$2 repeat log=
  repeat='GETPIN) echo '\''S PIN_REPEATED'\''; echo '\''D '"$pin"\''; echo OK ;;'
  shift 2
  # shellcheck disable=SC2016 # $line is the written script's own
  while [[ $# -gt 0 ]]; do
    case $1 in
      --no-repeat)
        repeat='GETPIN) echo '\''D '"$pin"\''; echo OK ;;
    SETREPEAT*) echo '\''ERR 536871187 Unknown IPC command'\'' ;;' ;;
      --log) log=$(printf '  printf '\''%%s\\n'\'' "$line" >>%q' "$2"); shift ;;
      *) echo "write_fake_pinentry: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  cat >"$path" <<EOF2
#!/bin/sh
echo OK
while IFS= read -r line; do
$log
  case \$line in
    $repeat
    *) echo OK ;;
  esac
done
EOF2
  chmod 700 "$path"
}
