# shellcheck shell=bash
# Sourced by the real-dialog tests right after they make $work, before they
# start anything. What they start may run far from them: a pinentry under
# the program, the shells of tmux panes (children of tmux's server), a
# prompter that D-Bus started, a swtpm. Every one of them inherits the mark
# exported here, so that the test finds them all at its end.
#   leftovers_end   once the test has ended and waited for what it started:
#                   gives the marked processes a few seconds to end, kills
#                   and reports each one still running, then removes $work.
#                   Returns 1 if any was left or $work could not be removed.
# shellcheck disable=SC2154 # $work: the caller's
export ARDO_PINENTRY_TEST_RUN="$$-$RANDOM-$work"

# The PIDs of the processes that carry this run's mark. Read with builtins
# only: a process started to read would carry the mark too.
marked_processes() {
  local environ entry pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    while IFS= read -r -d '' entry; do
      if [[ $entry == "ARDO_PINENTRY_TEST_RUN=$ARDO_PINENTRY_TEST_RUN" ]]; then
        # A zombie has ended; its parent has yet to wait for it.
        [[ $(<"/proc/$pid/stat") == *") Z "* ]] 2>/dev/null || echo "$pid"
        break
      fi
    done 2>/dev/null <"$environ" || true
  done
}

leftovers_end() {
  local left=() pid ok=0
  for _ in $(seq 50); do
    mapfile -t left < <(marked_processes)
    [[ ${#left[@]} -eq 0 ]] && break
    sleep 0.2
  done
  for pid in "${left[@]}"; do
    echo "FAIL: process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)) outlives the test" >&2
    kill -9 "$pid" 2>/dev/null || true
    ok=1
  done
  if ! rm -rf "$work"; then
    echo "FAIL: $work could not be removed" >&2
    ok=1
  fi
  return $ok
}
