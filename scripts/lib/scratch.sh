# The scratch folder of a benchmark script (scripts/bench-*). Sourced; POSIX sh.
#
# scratch_start PREFIX: makes a folder only this user can open, under TMPDIR when it is absolute
# (else /tmp, as the test and benchmark programs do: a relative one moves with each `cd`) with
# a name nobody can guess, and sets WORK to it. It is removed on every way out: the end, a failed
# command under `set -e`, and SIGINT, SIGTERM or SIGHUP (a POSIX shell ended by a signal skips its
# EXIT trap, so each of them exits through it). TMPDIR is set to the folder for what the script
# starts, so that a program interrupted before its own clean-up leaves nothing elsewhere.
# SCRATCH_STOP may name a function to run first (ending the script's servers); set it before
# starting them.
scratch_start() {
  case ${TMPDIR:-} in
    /*) _scratch_root=$TMPDIR ;;
    *) _scratch_root=/tmp ;;
  esac
  WORK=$(mktemp -d "$_scratch_root/$1-XXXXXX") || return 1
  trap _scratch_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  TMPDIR=$WORK
  export TMPDIR
}

_scratch_end() {
  if [ -n "${SCRATCH_STOP:-}" ]; then
    "$SCRATCH_STOP" || true
  fi
  if [ -n "${WORK:-}" ]; then
    rm -rf "$WORK"
  fi
}

# scratch_kill PID...: ends the named child processes of the script (empty names are skipped)
# and reaps them; one still there after 5 s gets SIGKILL.
scratch_kill() {
  _scratch_pids=
  for _scratch_pid in "$@"; do
    if [ -n "$_scratch_pid" ] && kill "$_scratch_pid" 2>/dev/null; then
      _scratch_pids="$_scratch_pids $_scratch_pid"
    fi
  done
  [ -n "$_scratch_pids" ] || return 0
  (sleep 5 && kill -KILL $_scratch_pids) >/dev/null 2>&1 </dev/null &
  _scratch_watch=$!
  for _scratch_pid in $_scratch_pids; do
    wait "$_scratch_pid" 2>/dev/null || true
  done
  kill "$_scratch_watch" 2>/dev/null || true
}
