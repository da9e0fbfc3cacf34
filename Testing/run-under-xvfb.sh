#!/bin/sh
# Runs a command on a display of its own: run-under-xvfb.sh XVFB SCREEN COMMAND...
# The server chooses a free display number itself and writes it to a pipe
# once it accepts connections (-displayfd), so runs side by side never race
# for a number and the command never starts before its server is ready.
# -noreset: an X server resets when its last client leaves, and SDL's video
# start-up opens and closes a probing connection just before it opens its
# own, which then meets the server in the middle of that reset.
xvfb=$1
screen=$2
shift 2
dir=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
"$xvfb" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
number=
read -r number <"$dir/display"
if [ -z "$number" ]; then
  echo "-- the X server did not start; its output:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "-- the command failed on display :$number; the server's output:" >&2
  cat "$dir/server.log" >&2
fi
exit "$status"
