# A private X server for the scripts that show programs without a desktop (scripts/run,
# scripts/screenshots, scripts/bench-player-window). Sourced; POSIX sh.
#
# xvfb_start FILE: starts Xvfb with one 1280x800 screen of 24-bit colour, no TCP, on the first
# free display number, which the server itself writes to FILE (-displayfd). Sets XVFB_PID and
# XVFB_DISPLAY (":N"). Waits at most 10 s for the number; on failure says so on stderr and
# returns 1 (XVFB_PID is still set, so that the caller's clean-up ends the server).
xvfb_start() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1" 2>/dev/null &
  XVFB_PID=$!
  _xvfb_tries=0
  while [ ! -s "$1" ] && [ "$_xvfb_tries" -lt 100 ]; do
    _xvfb_tries=$((_xvfb_tries + 1))
    sleep 0.1
  done
  XVFB_DISPLAY=":$(head -n1 "$1")"
  if [ "$XVFB_DISPLAY" = ":" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
}
