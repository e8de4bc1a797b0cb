#!/usr/bin/env bash
# The terminal given back: the real pinentry-tty and pinentry-curses at a
# software key's PIN, in a tmux pane under dash (/bin/sh) and under bash,
# ended every way a dialog ends: cancelled, three wrong PINs, SIGTERM,
# Ctrl-C, SIGHUP to the program, and the program killed with SIGKILL
# (repeated: the pinentry races the shell for the terminal). After each, the
# shell's `stty -g` must print what it printed before.
#   pinentry_tty_test.sh <program>
# ARDO_TTY_KILL_RUNS=<n>: how often each SIGKILL case runs (default 6).
set -euo pipefail
program=$1
kill_runs=${ARDO_TTY_KILL_RUNS:-6}
pinentries=(/usr/bin/pinentry-tty /usr/bin/pinentry-curses)
pin="correct horse"

# shellcheck source=SCRIPTDIR/skip.sh
source "$(dirname "$0")/skip.sh"
command -v tmux >/dev/null || skip "tmux is not installed"
command -v dash >/dev/null || skip "dash is not installed"
for pinentry in "${pinentries[@]}"; do [[ -x $pinentry ]] || skip "$pinentry is not installed"; done

work=$(mktemp -d)
socket="ardo-tty-test-$$"
# shellcheck source=SCRIPTDIR/leftovers.sh
source "$(dirname "$0")/leftovers.sh"
# The panes' shells, and what runs in them, end once the server is gone; they
# must not outlive the test (leftovers.sh).
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  leftovers_end || exit 1
}
trap cleanup EXIT
export HOME=$work XDG_DATA_HOME=$work/data ARDO_KEYCHAIN_TCTI=none TERM=xterm
unset DISPLAY WAYLAND_DISPLAY
lib=$(dirname "$0")/../../scripts/lib
# shellcheck source=scripts/lib/checks.sh
source "$lib/checks.sh"
# shellcheck source=scripts/lib/pinentry.sh
source "$lib/pinentry.sh"

# A sealed software key, its PIN chosen through a fake pinentry.
write_fake_pinentry "$work/fake-pinentry" "$pin"
ARDO_KEYCHAIN_PINENTRY=$work/fake-pinentry "$program" generate-key </dev/null >"$work/generate.out" ||
  { echo "FAIL: generate-key: $(cat "$work/generate.out")" >&2; exit 1; }

screen() { tmux -L "$socket" capture-pane -p -t "$pane" 2>/dev/null || true; }

# <test command>: waits up to 15 s until it succeeds.
await() {
  local i
  for i in $(seq 150); do "$@" && return 0; sleep 0.1; done
  return 1
}
on_screen() { [[ "$(screen)" == *"$1"* ]]; }
# How often the screen shows the PIN entry's label (pinentry-tty scrolls,
# pinentry-curses redraws: one there).
prompts() { screen | grep -o 'Enter PIN' | wc -l; }
gone() { ! kill -0 "$1" 2>/dev/null || [[ $(sed 's/.*) \([A-Z]\) .*/\1/' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
file_written() { [[ -s $1 ]]; }

# The shell's terminal modes, as a command typed into it prints them. C-j,
# not Enter: a terminal left without icrnl would not end the line.
stty_into() {
  rm -f "$1"
  tmux -L "$socket" send-keys -t "$pane" "stty -g >$1.tmp && mv $1.tmp $1" C-j
  await file_written "$1"
}

# <case> <action>: one sign run at the PIN dialog, then the modes compared
# with those the shell had when the pane started ($work/before).
run_case() {
  local name=$1 action=$2 label program_pid pinentry_pid i
  label="$shell_name/$(basename "$pinentry")/$name"
  tmux -L "$socket" send-keys -t "$pane" "clear" C-j
  await eval '! on_screen "Enter PIN"' || true
  rm -f "$work/pid"
  tmux -L "$socket" send-keys -t "$pane" \
    "sh -c 'echo \$\$ >$work/pid; exec env ARDO_KEYCHAIN_PINENTRY=$pinentry $program sign abc </dev/null >$work/out 2>&1'" C-j
  if ! await on_screen "Enter PIN"; then
    fail "$label: no dialog:"$'\n'"$(screen)"
    return
  fi
  program_pid=$(cat "$work/pid")
  # The first child; the one after it guards the terminal's modes.
  pinentry_pid=$(awk '{print $1}' "/proc/$program_pid/task/$program_pid/children" 2>/dev/null || true)
  case $action in
    cancel-tty) tmux -L "$socket" send-keys -t "$pane" C-d ;;
    cancel-curses) tmux -L "$socket" send-keys -t "$pane" Tab Tab Enter ;;
    wrong)
      for i in 2 3 4; do
        tmux -L "$socket" send-keys -t "$pane" "wrong pin" Enter
        [[ $i == 4 ]] && break
        if [[ $pinentry == */pinentry-tty ]]; then
          await eval "[[ \$(prompts) -ge $i ]]" || break
        else
          await on_screen "Wrong PIN." && sleep 0.5
        fi
      done
      ;;
    ctrl-c) tmux -L "$socket" send-keys -t "$pane" C-c ;;
    *) kill "-$action" "$program_pid" ;;
  esac
  await gone "$program_pid" || { fail "$label: the program did not end"; kill -9 "$program_pid"; }
  [[ -z $pinentry_pid ]] || await gone "$pinentry_pid" || fail "$label: pinentry $pinentry_pid stays"
  # Whatever the pinentry does as it goes has been done by now.
  sleep 0.3
  stty_into "$work/after" || { fail "$label: the shell does not answer:"$'\n'"$(screen)"; return; }
  if [[ $(cat "$work/after") != "$(cat "$work/before")" ]]; then
    fail "$label: stty -g $(cat "$work/before") before, $(cat "$work/after") after"
    # The next case starts from the shell's own modes again.
    tmux -L "$socket" send-keys -t "$pane" "stty $(cat "$work/before")" C-j
  fi
  case $action in
    cancel-*) grep -q "Authentication cancelled by user" "$work/out" || fail "$label: $(cat "$work/out")" ;;
    wrong) grep -q "0x80090033" "$work/out" || fail "$label: $(cat "$work/out")" ;;
  esac
}

for shell_name in dash bash; do
  for pinentry in "${pinentries[@]}"; do
    pane="$shell_name-$(basename "$pinentry")"
    shell_command=dash
    [[ $shell_name == bash ]] && shell_command="bash --norc --noprofile"
    tmux -L "$socket" -f /dev/null new-session -d -s "$pane" -x 80 -y 24 "$shell_command"
    stty_into "$work/before" || { fail "$pane: the shell does not answer"; continue; }
    if [[ $pinentry == */pinentry-tty ]]; then run_case cancel cancel-tty; else run_case cancel cancel-curses; fi
    run_case wrong-three-times wrong
    run_case sigterm TERM
    run_case ctrl-c ctrl-c
    run_case sighup HUP
    for i in $(seq "$kill_runs"); do run_case "sigkill-$i" KILL; done
    tmux -L "$socket" kill-session -t "$pane"
  done
done

checks_done pinentry-tty "the terminal reads as before after every way a dialog ends (dash and bash, pinentry-tty and pinentry-curses)"
