# Sourced by the benches. write_pinentry PATH PIN: a pinentry that answers at
# once, OK to every question and PIN to GETPIN. It has a repeat field of its
# own, as pinentry-curses and the graphical ones have, so a new PIN is
# entered once.
write_pinentry() {
  cat >"$1" <<EOF2
#!/bin/sh
echo OK
while IFS= read -r line; do
  case \$line in
    GETPIN) echo 'S PIN_REPEATED'; echo 'D $2'; echo OK ;;
    *) echo OK ;;
  esac
done
EOF2
  chmod 700 "$1"
}
