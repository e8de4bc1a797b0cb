# shellcheck shell=bash
# shellcheck disable=SC2154 # $work, $program, $pinentry, $flavour, $public: the caller's
# Shared by the tests of the graphical pinentries (gtk2, qt, gnome3): the
# program runs as its parent tool starts it (standard input on /dev/null, its
# output in files, no controlling terminal: setsid), so a display is the only
# place to ask; the dialog is answered with xdotool as a person would with the
# keyboard, found by its window title, the UI policy's "Ardo CLI".
# The caller sets $program, $pinentry (an absolute path: never the system's
# /usr/bin/pinentry choice), $flavour and the bounds below, makes $work, then
# sources this file and run_checks.sh.
# ARDO_PINENTRY_SCREENSHOTS=<dir> keeps each dialog's screen there as
# <flavour>-<run>-<n>.png.

# Every wait is bounded by these; the outer timeouts end the display, swtpm
# and the program even when the test is killed before its trap runs.
dialog_seconds=${dialog_seconds:-20}
result_seconds=${result_seconds:-20}
outer_seconds=${outer_seconds:-300}
width=${width:-1024}
height=${height:-768}

# shellcheck source=SCRIPTDIR/skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
# shellcheck source=SCRIPTDIR/leftovers.sh
source "$(dirname "${BASH_SOURCE[0]}")/leftovers.sh"

# Background processes that the cleanup ends, besides the program runs.
helper_pids=()
# What it kills may have ended already: under set -e a failed kill here would
# turn a passing run's exit code into 1. Once the direct children are waited
# for, nothing the test started may still run (leftovers.sh).
cleanup() {
  local pid
  for pid in "$work"/*.pid; do
    if [[ -e $pid ]]; then kill "$(cat "$pid")" 2>/dev/null || true; fi
  done
  # The dialogs end with their display.
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  swtpm_stop 2>/dev/null || true
  wait 2>/dev/null || true
  leftovers_end || exit 1
}

start_xvfb() {
  local number=""
  # -displayfd: Xvfb takes a free display and writes its number once it
  # accepts clients. -noreset: by default it resets whenever its last client
  # leaves, as each xdotool call here does, and a pinentry that connects
  # meanwhile loses its display.
  timeout "$outer_seconds" Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
    -fbdir "$work" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 100); do
    { read -r number <"$work/display"; } 2>/dev/null && break
    number=""
    sleep 0.1
  done
  if [[ ! $number =~ ^[0-9]+$ ]]; then
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
  fi
  export DISPLAY=":$number"
}

# --- One run of the program, and its dialogs ---------------------------------

# <name> <tcti> <argument>...: starts the program in the background, as the
# parent tool does. Its line, standard error and exit code go to
# $work/<name>.{out,err,rc}.
start() {
  local name=$1 tcti=$2
  shift 2
  dialog=""
  (
    ARDO_KEYCHAIN_TCTI=$tcti ARDO_KEYCHAIN_PINENTRY=$pinentry \
      setsid -w timeout "$outer_seconds" "$program" "$@" \
      </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    echo $! >"$work/$name.pid"
    rc=0
    wait $! 2>/dev/null || rc=$?  # no "Killed" notice for kill_at_dialog
    echo "$rc" >"$work/$name.rc.tmp"
    mv "$work/$name.rc.tmp" "$work/$name.rc"
    rm -f "$work/$name.pid"
  ) &
}

dialogs() { xdotool search --onlyvisible --name '^Ardo CLI$' 2>/dev/null || true; }

# <name>: waits for the next dialog of that run, a window other than the one
# answered last (each question opens a new one), and until it has the
# keyboard. Where $give_focus is set, it is given the keyboard: there a
# window manager would. Sets $dialog.
wait_dialog() {
  local name=$1 id
  for _ in $(seq $((dialog_seconds * 10))); do
    for id in $(dialogs); do
      [[ $id == "$dialog" ]] && continue
      [[ -z ${give_focus:-} ]] || xdotool windowfocus --sync "$id" 2>/dev/null || true
      if [[ $(xdotool getwindowfocus 2>/dev/null) == "$id" ]]; then
        dialog=$id
        sleep 0.3  # drawn
        keep_screen "$name"
        return 0
      fi
    done
    if [[ -e "$work/$name.rc" ]]; then
      fail "$name: no dialog; the program printed '$(cat "$work/$name.out")'"
      return 1
    fi
    sleep 0.1
  done
  fail "$name: no dialog titled 'Ardo CLI' within $dialog_seconds s"
  return 1
}

# <name> [<image>]: the whole screen, or the given image of it.
keep_screen() {
  [[ -n "${ARDO_PINENTRY_SCREENSHOTS:-}" ]] || return 0
  mkdir -p "$ARDO_PINENTRY_SCREENSHOTS"
  local n=1 file
  while [[ -e "$ARDO_PINENTRY_SCREENSHOTS/$flavour-$1-$n.png" ]]; do n=$((n + 1)); done
  file=$ARDO_PINENTRY_SCREENSHOTS/$flavour-$1-$n.png
  if [[ -n ${2:-} ]]; then
    cp "$2" "$file"
  else
    import -window root "$file" 2>/dev/null || true
  fi
}

# Typed as key presses, which go to the window with the keyboard focus.
type_text() { xdotool type --delay 40 -- "$1"; }
press() { xdotool key --delay 40 "$@"; }

# <name>: waits for the program to end.
wait_result() {
  for _ in $(seq $((result_seconds * 10))); do
    [[ -e "$work/$1.rc" ]] && return 0
    sleep 0.1
  done
  fail "$1: the program did not finish within $result_seconds s"
  return 1
}

# <image>: the texts in it as one line, read by OCR (tesseract). Enlarged and
# made black on white first: at the dialogs' own size its reading of small
# text and of text next to icons fails.
image_text() {
  convert "$1" -colorspace Gray -resize 400% -threshold 60% "$work/ocr.png" &&
    tesseract "$work/ocr.png" - 2>/dev/null | tr -s '\n' ' '
}

# <name> <text>: the current dialog shows the text, read by OCR; an error line
# is given a moment to be drawn.
expect_dialog_text() {
  local name=$1 want=$2 text=""
  for _ in 1 2 3; do
    import -window "$dialog" "$work/dialog.png" 2>/dev/null || true
    text=$(image_text "$work/dialog.png")
    [[ $text == *"$want"* ]] && return 0
    sleep 0.3
  done
  fail "$name: the dialog does not show '$want'; it reads: $text"
}

# <name>: kills the run's program (kill -9, as a parent's own timeout does)
# while its dialog is up; then its pinentry must end within a second
# (pinentry_outlives in run_checks.sh) and its dialog leave the screen.
kill_at_dialog() {
  local name=$1 timeout_pid program_pid pinentry_pid
  timeout_pid=$(cat "$work/$name.pid" 2>/dev/null || true)
  program_pid=$(tr -d ' ' <"/proc/$timeout_pid/task/$timeout_pid/children" 2>/dev/null || true)
  pinentry_pid=$(tr -d ' ' <"/proc/$program_pid/task/$program_pid/children" 2>/dev/null || true)
  if [[ -z $program_pid || -z $pinentry_pid ]]; then
    fail "$name: no program with a pinentry under it"
    return 1
  fi
  if pinentry_outlives "$program_pid" "$pinentry_pid"; then
    fail "$name: pinentry $pinentry_pid still runs a second after the program was killed"
  else
    # A prompt shown by another process (gcr's prompter) closes once it sees
    # the pinentry gone from the bus.
    for _ in $(seq 20); do
      [[ -z $(dialogs) ]] && break
      sleep 0.1
    done
    [[ -z $(dialogs) ]] || fail "$name: the dialog is still on the screen after the program was killed"
  fi
  wait_result "$name"
}

# --- PIN dialogs with a repeat field, answered alike --------------------------

# A hook for a flavour's own checks of each first dialog of a run; gets the
# run's name.
check_dialog() { :; }

# The software provider's PIN on the way a person meets it: chosen at
# generate-key (typed, Tab to the repeat field, typed again, Enter), given at
# sign after a typo shown as "Wrong PIN." (the signature verified by OpenSSL),
# declined with Escape, and the program killed at the dialog.
pin_dialogs() {
  local pin="correct horse"
  start generate none generate-key
  wait_dialog generate || return 0
  check_dialog generate
  type_text "$pin"
  press Tab
  type_text "$pin"
  press Return
  wait_result generate || return 0
  read_public_key generate || return 0

  start sign none sign abc
  wait_dialog sign || return 0
  check_dialog sign
  type_text "wrong pin"
  press Return
  wait_dialog sign || return 0
  expect_dialog_text sign "Wrong PIN."
  type_text "$pin"
  press Return
  wait_result sign && expect_signature sign "$public"

  start cancel none sign abc
  wait_dialog cancel || return 0
  type_text "corr"
  press Escape
  wait_result cancel && expect_line cancel "ERROR:Authentication cancelled by user" 1

  start killed none sign abc
  wait_dialog killed || return 0
  kill_at_dialog killed
}
