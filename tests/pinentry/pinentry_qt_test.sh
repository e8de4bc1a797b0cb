#!/usr/bin/env bash
# The real pinentry-qt on a 1024x768 screen, where a dialog wider than the
# screen hides its right part, the buttons among it.
#   pinentry_qt_test.sh <program> x11
# on Xvfb, answered with xdotool (on_display.sh): the PIN chosen, given after
# a typo, declined, and the program killed at the dialog; the generate-key and
# sign windows fit the screen (xwininfo) and show OK and Cancel (OCR).
#   pinentry_qt_test.sh <program> wayland
# on a headless weston, as a Wayland session starts it (WAYLAND_DISPLAY and
# XDG_SESSION_TYPE, no DISPLAY). No keyboard can be sent there: the generate-key
# and sign dialogs are found in weston's screenshots, must fit the screen and
# show OK and Cancel, and leave it when the program is killed.
# ARDO_PINENTRY_SCREENSHOTS=<dir> keeps each dialog's screen there.
set -euo pipefail
program=$1
mode=$2
pinentry=/usr/bin/pinentry-qt
flavour=qt-$mode

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/on_display.sh
source "$(dirname "$0")/on_display.sh"
trap cleanup EXIT
[[ -x $pinentry ]] || skip "pinentry-qt is not installed"
command -v tesseract >/dev/null || skip "tesseract-ocr is not installed"
command -v convert >/dev/null || skip "imagemagick is not installed"
if [[ $mode == x11 ]]; then
  command -v Xvfb >/dev/null || skip "xvfb is not installed"
  command -v xdotool >/dev/null || skip "xdotool is not installed"
  command -v xwininfo >/dev/null || skip "x11-utils is not installed"
else
  command -v weston >/dev/null || skip "weston is not installed"
  # Qt's plugins lie under the architecture's own library directory: where,
  # the package that installs the Wayland one says.
  plugin=$(dpkg -L qtwayland5 2>/dev/null | grep '/qt5/plugins/platforms/libqwayland-generic\.so$' || true)
  [[ -n $plugin && -e $plugin ]] || skip "qtwayland5 is not installed"
fi
# shellcheck source=SCRIPTDIR/run_checks.sh
source "$(dirname "$0")/run_checks.sh"
# shellcheck source=scripts/lib/pinentry.sh
source "$lib/pinentry.sh"

export HOME=$work XDG_DATA_HOME=$work/data LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM XDG_SESSION_TYPE
public=""

# <name> <x> <y> <width> <height> <image of the dialog>: the dialog lies
# within the screen and its buttons can be read.
expect_fits() {
  local name=$1 x=$2 y=$3 w=$4 h=$5 text
  ((x >= 0 && y >= 0 && x + w <= width && y + h <= height)) ||
    fail "$name: the dialog, ${w}x${h}+$x+$y, does not fit the ${width}x${height} screen"
  text=$(image_text "$6")
  [[ $text == *OK* && $text == *Cancel* ]] || fail "$name: no OK and Cancel on the dialog; it reads: $text"
}

x11() {
  start_xvfb
  # shellcheck disable=SC2317 # called by pin_dialogs
  check_dialog() {
    local geometry
    geometry=$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    import -window "$dialog" "$work/dialog.png" 2>/dev/null || true
    # shellcheck disable=SC2086 # four numbers
    expect_fits "$1" $geometry "$work/dialog.png"
  }
  pin_dialogs
}

# --- Wayland ----------------------------------------------------------------

start_weston() {
  export XDG_RUNTIME_DIR=$work/xdg WAYLAND_DISPLAY=ardo-test-$$
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # No panel: its clock would change the screen between two screenshots.
  printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff204060\n' >"$work/weston.ini"
  # The pixman renderer, as the headless default draws nothing that a
  # screenshot could read; --debug lets weston-screenshooter ask for one.
  timeout "$outer_seconds" weston --config="$work/weston.ini" --backend=headless-backend.so --use-pixman \
    --socket="$WAYLAND_DISPLAY" --width="$width" --height="$height" --debug >"$work/weston.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 100); do
    [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] && screenshot "$work/now.png" && return 0
    sleep 0.1
  done
  fail "weston did not start: $(cat "$work/weston.log")"
  exit 1
}

# <file>: the whole output, as PNG.
screenshot() {
  rm -rf "$work/shot" && mkdir "$work/shot"
  (cd "$work/shot" && timeout 10 weston-screenshooter >/dev/null 2>&1) || return 1
  mv "$work"/shot/*.png "$1" 2>/dev/null
}

# Where the dialog lies, as "<width>x<height>+<x>+<y>" ("0x0+..." where there
# is none): the part of the screen in the face colour of Qt's dialogs, which
# is nowhere on weston's background.
dialog_box() {
  convert "$1" -fuzz 2% -fill white -opaque 'srgb(239,239,239)' -fill black +opaque white \
    -format '%@' info: 2>/dev/null
}

# <name>: waits until the run's dialog is drawn and stays unchanged, then
# checks where it lies.
check_wayland_dialog() {
  local name=$1 box="" last="" w h x y
  for _ in $(seq $((dialog_seconds * 2))); do
    if [[ -e "$work/$name.rc" ]]; then
      fail "$name: no dialog; the program printed '$(cat "$work/$name.out")'"
      return 1
    fi
    screenshot "$work/now.png" || true
    box=$(dialog_box "$work/now.png" 2>/dev/null || echo 0x0)
    [[ $box != 0x0* && $box == "$last" ]] && break
    last=$box
    sleep 0.5
  done
  if [[ $box == 0x0* || $box != "$last" ]]; then
    fail "$name: no dialog drawn within $dialog_seconds s"
    return 1
  fi
  keep_screen "$name" "$work/now.png"
  IFS='x+' read -r w h x y <<<"$box"
  convert "$work/now.png" -crop "$box" +repage "$work/dialog.png"
  # Cut at the screen's edge, a wider dialog ends there.
  expect_fits "$name" "$x" "$y" "$w" "$h" "$work/dialog.png"
  ((x > 0 && x + w < width)) || fail "$name: the dialog, $box, reaches the screen's edge"
}

wayland() {
  start_weston
  # shellcheck disable=SC2317 # called by kill_at_dialog
  dialogs() {
    screenshot "$work/now.png" || return 0
    [[ $(dialog_box "$work/now.png") == 0x0* ]] || echo shown
  }
  export XDG_SESSION_TYPE=wayland
  start generate none generate-key
  check_wayland_dialog generate && kill_at_dialog generate

  # A sealed key, its PIN given by a pinentry that answers at once.
  write_fake_pinentry "$work/answering-pinentry" "correct horse"
  ARDO_KEYCHAIN_TCTI=none ARDO_KEYCHAIN_PINENTRY=$work/answering-pinentry "$program" generate-key \
    </dev/null >"$work/sealed.out" 2>"$work/sealed.err" && echo 0 >"$work/sealed.rc" || echo $? >"$work/sealed.rc"
  read_public_key sealed || return 0
  start sign none sign abc
  check_wayland_dialog sign && kill_at_dialog sign
}

case $mode in
  x11) x11 ;;
  wayland) wayland ;;
  *) echo "pinentry_qt_test.sh: no mode '$mode'" >&2; exit 2 ;;
esac

checks_done "pinentry-qt ($mode)" "pinentry-qt on $mode: the generate-key and sign dialogs fit a ${width}x${height} screen$(
  [[ $mode == x11 ]] && echo "; the PIN chosen, a typo shown, given, declined")"'; a killed program leaves no dialog'
