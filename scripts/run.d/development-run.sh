#!/usr/bin/env bash
# The development run of scripts/run.sh: korvi-toolpeer listens on
# 127.0.0.1:54999, a development build of the demo (its tools link connects
# there) plays a few frames (a screenshot after 30), and the tool writes
# the log lines the player forwarded, has it profile 20 frames and steps through a frame with the
# frame debugger. run.sh starts this inside a network namespace of its own
# where it can, so the fixed port cannot meet anything else on the machine.
#   scripts/run.d/development-run.sh <development folder> <frames>
set -uo pipefail
DEV="$1"
FRAMES="$2"
if [ "${KORVI_BRING_LO_UP:-0}" = 1 ]; then
  ip link set lo up
fi
rm -rf "$DEV/files"
build/release/bin/korvi-toolpeer --log "$DEV/forwarded.log" --files "$DEV/files" --profile 20 --frame-debugger --seconds 120 >"$DEV/toolpeer.log" 2>&1 &
peer=$!
# The player connects at start-up: the tool must be listening first.
for _ in $(seq 1 400); do
  grep -q "korvi-toolpeer: listening" "$DEV/toolpeer.log" 2>/dev/null && break
  kill -0 "$peer" 2>/dev/null || break
  sleep 0.05
done
build/release/bin/korvi-host --app "$DEV/app" --persistent "$DEV/persistent" --screenshot-after-frames 30 --quit-after-frames "$FRAMES" >"$DEV/player.log" 2>&1
player_status=$?
wait "$peer"
peer_status=$?
echo "player $player_status tool $peer_status" >"$DEV/status"
