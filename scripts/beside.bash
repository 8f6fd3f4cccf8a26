# Sourced by scripts/test: stages that wait on the network, on dpkg or on a
# build rather than on sound run beside the stages that play.
#   beside NAME COMMAND...   starts one, in a session of its own, at the
#                            lowest processor and a low disk priority, so
#                            that the plays in the foreground, which run in
#                            real time, have the machine whenever they want it
#   join NAME [STATUS...]    gives it the normal priority back and its turn,
#                            shows its output from its start and follows it
#                            to its end; a status other than 0 (or the
#                            STATUSes) ends the run with that status
#   join_ended               joins each that has ended already, so that a
#                            failure stops the run at the next stage's end
#                            (a later join of it then has nothing to do)
# A stage whose own tests play waits for its turn before them: it reads a
# line from the FIFO named by PALVERO_TESTS_TURN in its environment, which
# the run opens and writes only when it joins the stage (nothing holds it
# open before, so no stage inherits a way to give itself the turn). A run
# that ends early ends every stage still running, with everything it
# started: the whole session is sent SIGTERM, and the run waits for it (a
# chroot's clean-up then ends what runs inside and unmounts it) and shows
# what it wrote. The caller has set -euo pipefail and sets no EXIT trap of
# its own.

declare -A beside_pid=() beside_log=() beside_turn=() beside_allowed=() beside_joined=()
# The stages' logs and FIFOs, in a folder of the run's own: nothing else
# that reads what it finds in /tmp opens a FIFO there and waits on it.
beside_files=$(mktemp -d)
beside_count=0

beside() {
  local name=$1
  shift
  beside_count=$(( beside_count + 1 ))
  beside_log[$name]=$beside_files/$beside_count.log
  beside_turn[$name]=$beside_files/$beside_count.turn
  mkfifo -m 600 "${beside_turn[$name]}"
  setsid nice -n 19 ionice -c 2 -n 7 env PALVERO_TESTS_TURN="${beside_turn[$name]}" "$@" \
    >"${beside_log[$name]}" 2>&1 </dev/null &
  beside_pid[$name]=$!
  echo "Beside the stages from now on: $name"
}

# beside_allows NAME STATUS...: what passes besides 0 when the stage ends.
beside_allows() {
  local name=$1
  shift
  beside_allowed[$name]="$*"
}

forget_beside() {
  rm -f "${beside_log[$1]}" "${beside_turn[$1]}"
  unset "beside_pid[$1]"
}

join() {
  local name=$1 pid status=0 follow good turn
  shift
  if [ -z "${beside_pid[$name]+x}" ]; then
    [ -n "${beside_joined[$name]+x}" ] || { echo "join: no stage $name beside" >&2; exit 2; }
    return 0
  fi
  pid=${beside_pid[$name]}
  echo "--- $name, beside the stages before: its output from the start"
  renice -n 0 -g "$pid" >/dev/null 2>&1 || true
  ionice -c 2 -n 4 -P "$pid" 2>/dev/null || true
  # Open for reading and writing, so that the open does not wait for a
  # reader: a stage that takes no turn never reads it.
  exec {turn}<>"${beside_turn[$name]}"
  echo go >&"$turn"
  # tail ends once the stage has ended and been reaped, with all it wrote.
  tail -n +1 -f --pid="$pid" "${beside_log[$name]}" &
  follow=$!
  wait "$pid" || status=$?
  wait "$follow" || true
  exec {turn}>&-
  forget_beside "$name"
  beside_joined[$name]=1
  for good in 0 ${beside_allowed[$name]:-} "$@"; do
    if [ "$status" -eq "$good" ]; then
      echo "--- $name: ended ($status)"
      return 0
    fi
  done
  echo "--- $name: failed ($status)" >&2
  exit "$status"
}

join_ended() {
  local name state
  for name in "${!beside_pid[@]}"; do
    state=$(ps -o stat= -p "${beside_pid[$name]}" || true)
    if [ -z "$state" ] || [[ "$state" == Z* ]]; then
      join "$name"
    fi
  done
}

end_beside() {
  local name
  for name in "${!beside_pid[@]}"; do
    echo "Ending $name, which ran beside the stages" >&2
    kill -TERM -- "-${beside_pid[$name]}" 2>/dev/null || true
  done
  for name in "${!beside_pid[@]}"; do
    wait "${beside_pid[$name]}" 2>/dev/null || true
    echo "--- $name, ended with the run: its output" >&2
    cat "${beside_log[$name]}" >&2
    forget_beside "$name"
  done
  rm -rf "$beside_files"
}
trap end_beside EXIT
