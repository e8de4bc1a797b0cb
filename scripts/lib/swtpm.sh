# shellcheck shell=bash
# Sourced by the tests and benches that need a TPM: a swtpm of their own on
# loopback, with a fresh state.
#   swtpm_start <state directory> [<seconds>]
# starts one on a free pair of ports (commands, control) and sets swtpm_tcti
# to its TCTI setting and swtpm_pid; with <seconds>, it ends by itself after
# that long, even if the caller is killed before it can stop it. Returns 1
# if no swtpm would start.
#   swtpm_stop
# ends it (and does nothing if none runs).
# shellcheck disable=SC2034 # read by the callers
swtpm_pid="" swtpm_tcti=""

# <pid> <port>: whether that process listens on that loopback port. A port
# that seemed free may be taken by another test's swtpm meanwhile; the
# connection must reach ours.
swtpm_listens_on() {
  local inode
  inode=$(awk -v address="$(printf '0100007F:%04X' "$2")" \
    '$2 == address && $4 == "0A" { print $10 }' /proc/net/tcp)
  [[ -n $inode ]] && [[ $(ls -l "/proc/$1/fd" 2>/dev/null) == *"socket:[$inode]"* ]]
}

swtpm_start() {
  local state=$1 bound=() port pid
  [[ -n ${2:-} ]] && bound=(timeout "$2")
  mkdir -p "$state"
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    rm -f "$state/swtpm.pid"
    "${bound[@]}" swtpm socket --tpm2 --tpmstate dir="$state" \
      --flags not-need-init,startup-clear --pid file="$state/swtpm.pid" \
      --server type=tcp,bindaddr=127.0.0.1,port=$port \
      --ctrl type=tcp,bindaddr=127.0.0.1,port=$((port + 1)) >/dev/null 2>&1 &
    swtpm_pid=$!
    for _ in $(seq 50); do
      pid=$(cat "$state/swtpm.pid" 2>/dev/null || true)
      if [[ -n $pid ]] && swtpm_listens_on "$pid" "$port"; then
        swtpm_tcti=swtpm:host=127.0.0.1,port=$port
        return 0
      fi
      # Ended (a zombie until waited for): most likely its port was taken.
      if [[ $(cut -d' ' -f3 "/proc/$swtpm_pid/stat" 2>/dev/null) == Z ]]; then break; fi
      sleep 0.1
    done
    swtpm_stop
  done
  return 1
}

swtpm_stop() {
  [[ -n $swtpm_pid ]] || return 0
  kill "$swtpm_pid" 2>/dev/null || true
  wait "$swtpm_pid" 2>/dev/null || true
  # shellcheck disable=SC2034 # read by the callers
  swtpm_pid="" swtpm_tcti=""
}
