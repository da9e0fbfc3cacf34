#!/bin/sh
# Runs a command on a fresh Xvfb display: run-under-xvfb.sh XVFB_RUN SCREEN COMMAND...
# The command runs again (at most three times in all) only when it could not
# reach the server: xvfb-run's search for a free display number can hand out
# one that another server is taking or leaving at that moment. Any other
# failure is the command's own and is reported at once.
xvfb_run=$1
screen=$2
shift 2
log=$(mktemp)
status=1
for attempt in 1 2 3; do
  "$xvfb_run" -a -e "$log.server" -s "-screen 0 $screen" "$@" >"$log" 2>&1
  status=$?
  cat "$log"
  if [ "$status" -eq 0 ] || ! grep -q "Couldn't open X11 display" "$log"; then
    break
  fi
  echo "-- the X server could not be reached (attempt $attempt); its output:" >&2
  cat "$log.server" >&2
  sleep 1
done
rm -f "$log" "$log.server"
exit "$status"
