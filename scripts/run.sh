#!/usr/bin/env bash
# Installs what is missing, makes a release build, writes the demo game folder
# with the game-folder tool and runs it in the desktop host headless (SDL's
# dummy video and audio drivers), as the TV's host would run the player. The
# player's log is printed; the script exits with the player's exit code.
#   scripts/run.sh [frames]   quit after this many frames (default 600)
# After the splash and 30 frames the host asks for a screenshot through the
# player's GetScreenshotFilePath, as the TV's host would; the PNG's path is
# printed: it shows the demo's cube, turned by the camera's script and tinted
# orange by its own script (through its renderer's own copy of its material), its sprite,
# and left of it the built-in quad drawn with the demo's coloured material, and
# right of the cube the skinned strip whose upper bone a script sways (the
# skinning pass deforms it every frame), in front of the camera's background
# colour; below them the ground with the checker texture its script painted,
# and on it, left of the cube, the coloured pyramid the script built, bobbing, and below the cube the cube's shadow
# from the Sun, cast through the screen-space shadow mask; the cube lit by the Sun and by the Lamp, which its script
# carries around the cube (the log says where it is every 60 frames); right of the strip a sphere lit only by the scene's
# eight light probes, warm from the right and brighter from above; far left, below the red cube, a small quad lit
# only by the scene's baked lightmap, warm on its left half and cool on its right, and below it a small cube lit only by the
# ambient probe baked from the scene's sky (the mirror's two-colour sky: light blue on its top, the sky's mean, a darker blue, on its sides); up and to the right of the cube the mirror
# sphere shows the reflection probe's two-colour sky and the cube; behind the scene, left and right, the terrain's hills, grass
# on their gentle parts and rock on their slopes; up and left the red coarse cube of a LOD
# group (the camera is just past its first switch), a cyan-to-magenta ribbon framing the cube, a yellow trail behind the
# turning cube and above it a yellow star drawn from its sprite's tight outline mesh; right of the cube, above it, the Lamp
# circles and a script draws its recent path as a white ring with a line renderer; up and left of the cube, below the
# top edge, the optimized strip (no bone transforms), its upper half bent far to the left by its Animator's clip; far right, up in the sky, the
# striped flag, its top row pinned, draped by its wind over the two sphere colliders in front of it (its script logs
# the lowest particle's height once a second); in the top right corner the yellow overlay quad the camera's script
# draws in immediate mode after each render; above the cube the word "Korvi" (a text mesh in the demo font, DejaVu Sans Bold) and in
# the lower right corner the magenta GUI text "Korvi text". At host frame 40 the host presses the remote's select key (the camera's script switches the Sun's
# shadows and logs it; it also cycles the Lamp's colour and intensity), then holds the up arrow for 250 frames: the log shows the camera
# rising while it is held, until the cube is out of its view; then it holds the down arrow as long, which brings the
# camera back (pressing down also switches the scene to dusk: the log says so). Once the camera is back the host
# asks for a second screenshot: the same view at dusk, the dimmer ambient light on the lit objects and the warmer
# fog colour, the overlay quad still in its corner, the Sun's shadows switched by the select key. The host numbers
# the two ("screenshot-1.png" for the day, "screenshot-2.png" for the dusk).
# The cube's script logs "OnBecameVisible" when the cube enters the camera's view and "OnBecameInvisible" when the
# rising camera has left it behind (near host frame 250), and again as the camera comes back; its culling group (one
# sphere around the cube) says "cube visible", "cube hidden" and "cube visible" again, and the script logs the
# project's sorting layers at start.
# Then the demo runs once more in stereo, through the stand-in VR device (see
# the end of this script): its per-eye calls and its screenshot are printed.
# Last a short development build runs with korvi-toolpeer as its tool: the
# camera script's "CameraCounter:" lines must reach the tool over the tools link.
# It draws the GUI panel too, and its developer console opens on the panel's
# error (checked on its screenshot).
# The build uses all cores unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
FRAMES="${1:-600}"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target korvi-host korvi-gamefolder KorviPlayer korvi-toolpeer korvi-netpeer

# The library a TV gets names no source path of the machine that built it.
cmake -DBINARY=build/release/lib/libKorviPlayer.so -DROOT="$(pwd)" -P cmake/KorviCheckNoSourcePath.cmake

DEMO=build/release/demo
# The persistent folder stays from run to run: the demo counts its runs in
# its preferences there.
rm -rf "$DEMO/app"
build/release/bin/korvi-gamefolder "$DEMO/app" "$DEMO/persistent" --product "Korvi Demo" --sprite --quad --skinned --bodies --joints --lit-cube --shadows --occlusion --post-layers --reflection --light-probes --lightmaps --ambient-cube --lod --cloth --physics2d --terrain --navigation --particles --profiler --playables --text --animator --humanoid --gui --canvas \
  --legacy-animation --legacy-particles --network --transport

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless
# The audio kit copies its final mix here: the demo's speaker tone (left
# louder than right); its length follows the kit's clock.
export KORVI_AUDIO_WAV="$DEMO/audio.wav"
# The demo's legacy multiplayer server listens on 127.0.0.1 only.
export KORVI_NETWORK_LISTEN_ADDRESS=127.0.0.1
set +e
# A legacy-multiplayer client beside the demo: it joins the probe's server,
# follows NetBall and calls its Hello RPC.
build/release/bin/korvi-netpeer 25010 90 --master-server >"$DEMO/netpeer.log" 2>&1 &
netpeer_pid=$!
build/release/bin/korvi-host --app "$DEMO/app" --persistent "$DEMO/persistent" \
  --screenshot-after-frames 30 --quit-after-frames "$FRAMES" --keys 40,select,+up,250,-up,+down,250,-down,10,screenshot --print-host-calls 2>&1 | tee "$DEMO/player.log"
status=${PIPESTATUS[0]}
kill "$netpeer_pid" 2>/dev/null
wait "$netpeer_pid"
set -e
# The checks every run's log passes (this one's and the stereo run's below).
check_player_log() {
  # A native call without its registration, or an engine class the core table
  # cannot find, fails the run even when the player itself went on.
  if grep -q -e "cant resolve internal call" -e "Unable to find" "$1"; then
    echo "run.sh: $1 names an unresolved native call or a missing engine class"
    [ "$status" -ne 0 ] || status=1
  fi
  # The device reports every GL error it drains and every program that fails to
  # link; the demo's frames, its compute shader asset included, make none.
  if grep -q -E -e "GL_(INVALID_[A-Z_]+|OUT_OF_MEMORY|STACK_(OVER|UNDER)FLOW_KHR):" -e "GLES: error count exceeds" \
      -e "GLSL link (error|failed)" -e "Unable to link compute shader" "$1"; then
    echo "run.sh: $1 has GL errors"
    [ "$status" -ne 0 ] || status=1
  fi
  # Records name the engine's sources as the repository does: no source path
  # of the machine that built the player reaches its log.
  if grep -q -E "$(pwd)/(Runtime|PlatformDependent|External|Tools|artifacts|build/[^/]*/artifacts)/" "$1"; then
    echo "run.sh: $1 names a source path of the build machine"
    [ "$status" -ne 0 ] || status=1
  fi
  # The particle systems (the demo's fountain) run without an error line.
  if grep -i -e "error" "$1" | grep -q "ParticleSystem"; then
    echo "run.sh: $1 has an error line naming ParticleSystem"
    [ "$status" -ne 0 ] || status=1
  fi
  # A realtime probe that cannot refresh says so in the log.
  if grep -q -i -e "reflection probe" -e "cubemap resolution" "$1"; then
    echo "run.sh: $1 has a reflection probe warning"
    [ "$status" -ne 0 ] || status=1
  fi
}
check_player_log "$DEMO/player.log"
# The camera's script adds a script component by name and one by type, each
# logging its Awake, and times its frames with the class library's Stopwatch
# and Queue<T> (System.dll, carried in the game's Managed folder).
for line in "AddedAtRunTime: DemoAddedByName awake on 'Main Camera'" "AddedAtRunTime: DemoAddedByType awake on 'Main Camera'" \
    "CameraCounter: stopwatch [0-9]* ms over 60 frames, queue of 30 frame times" \
    "GuiPanel: layout [1-9][0-9]* repaint [1-9][0-9]*" \
    "RayProbe: down ray hits Ground at 3.50" \
    "NetworkProbe: server on port 25010, peer type Server" \
    "NetworkProbe: Hello from player 0: a call through the network view AllocatedID: [0-9]*" \
    "NetworkProbe: Greet resumed [1-9] frame later: a coroutine RPC" \
    "TransportProbe: connected, 'hello' received after [1-9][0-9]* frames, rtt [0-9]* ms" \
    "TransportProbe: statistics incoming [0-9]* outgoing [0-9]* sent rate " \
    "Box2DProbe: box touches the ground, down ray hits Ground2D at 0\.[45][0-9], [1-9] colliders within 1"; do
  if ! grep -q "$line" "$DEMO/player.log"; then
    echo "run.sh: the player log lacks a line like \"$line\""; [ "$status" -ne 0 ] || status=1
  fi
done
netpeer_moves=$(sed -n 's/^korvi-netpeer: saw NetBall move \([0-9]*\) times$/\1/p' "$DEMO/netpeer.log")
if [ -n "$netpeer_moves" ] && grep -q "NetworkProbe: Hello from player [1-9][0-9]*: from korvi-netpeer" "$DEMO/player.log"; then
  echo "run.sh: net peer saw NetBall move $netpeer_moves times; the server got Hello"
else
  echo "run.sh: the net peer did not follow NetBall or the server did not get its Hello (log in $DEMO/netpeer.log)"; [ "$status" -ne 0 ] || status=1
fi
# The probe registered its server with korvi-netpeer's master server and
# the list of its game type holds that one host.
if grep -q "NetworkProbe: master server lists 1 host(s)" "$DEMO/player.log"; then
  echo "run.sh: the master server lists the demo's server"
else
  echo "run.sh: the player log lacks \"NetworkProbe: master server lists 1 host(s)\" (net peer log in $DEMO/netpeer.log)"; [ "$status" -ne 0 ] || status=1
fi
# The graph probe: both inputs get the mixer's time, the pause reaches them,
# and the input released on disconnect logs its destruction at the next
# stage, after its handle was still valid and before it is no longer.
python3 - "$DEMO/player.log" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import sys
log = open(sys.argv[1], errors="replace").read().splitlines()
expected = ["GraphProbe: mixer of 2 weighted 0.25 and 0.75", "GraphProbe: A OnSetTime 2.5", "GraphProbe: B OnSetTime 2.5",
            "GraphProbe: A OnSetPlayState Paused", "GraphProbe: B OnSetPlayState Paused",
            "GraphProbe: disconnected B, its handle valid True", "GraphProbe: B OnDestroy",
            "GraphProbe: after the next stage, B's handle valid False"]
at = 0
for line in log:
    if at < len(expected) and line.strip() == expected[at]:
        at += 1
if at < len(expected):
    print("run.sh: playables: the player log lacks \"%s\" (after the GraphProbe lines before it)" % expected[at])
    sys.exit(1)
if sum(1 for line in log if line.startswith("GraphProbe: A OnDestroy")):
    print("run.sh: playables: input A, still connected, was destroyed")
    sys.exit(1)
PY
# The joints demo, from its scripts' lines: the gate's motor swings it open
# until its upper limit holds it, the chain swings down and hangs below its
# anchor, the car drives forwards and its brakes stop it.
python3 - "$DEMO/player.log" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, re, sys
log = open(sys.argv[1], errors="replace").read()
number = r"(-?\d+(?:\.\d+)?)"
failures = []
start = re.search(r"JointProbe: start, hinge found, chain found, anchored at \(%s, %s\)" % (number, number), log)
probes = [tuple(map(float, m)) for m in re.findall(r"JointProbe: time %s, gate angle %s, chain end at \(%s, %s\)" % ((number,) * 4), log)]
if start is None or not probes:
    failures.append("the gate or the chain is missing (JointProbe logs no hinge angle or no chain end)")
else:
    # The gate's limits and motor as the game-folder tool stores them
    # (Tools/korvi-gamefolder/DemoJoints.h); the limits hold within 2 degrees.
    lower, upper, speed, slack = -10.0, 90.0, 45.0, 2.0
    anchor = tuple(map(float, start.groups()))
    # Three links of 0.5: the lowest one's centre 1.25 from the anchor.
    reach = 1.25
    first = probes[0][1]
    if not [p for p in probes if p[0] >= 1.0]:
        failures.append("the run ends before JointProbe's report after one second")
    for time, angle, x, y in probes:
        if angle < lower - slack or angle > upper + slack:
            failures.append("the gate is at %.1f degrees at %.2f s, outside its limits" % (angle, time))
        if time >= 1.0 and angle < first + 0.5 * speed * time and angle < upper - slack:
            failures.append("the gate's motor has turned it only to %.1f degrees at %.2f s" % (angle, time))
        if time >= upper / speed + 1.0 and abs(angle - upper) > slack:
            failures.append("the gate is at %.1f degrees at %.2f s, not held at its upper limit" % (angle, time))
        distance = math.hypot(x - anchor[0], y - anchor[1])
        if distance > reach + 0.1:
            failures.append("the chain's end is %.2f from its anchor at %.2f s" % (distance, time))
        if time >= 0.5 and y > anchor[1] - 0.1:
            failures.append("the chain's end is at height %.2f at %.2f s, not below its anchor (%.2f)" % (y, time, anchor[1]))
    # Started level, the chain swings down and keeps swinging below its
    # anchor (the player test follows it frame by frame; these few reports
    # fall anywhere in its swing): on average a quarter of its length below.
    swinging = [p for p in probes if p[0] >= 0.5]
    if swinging:
        depth = sum(anchor[1] - p[3] for p in swinging) / len(swinging)
        if depth < 0.25 * reach:
            failures.append("the chain's end is on average only %.2f below its anchor" % depth)
        if max(p[2] for p in probes) - min(p[2] for p in probes) < 0.1:
            failures.append("the chain does not swing")
car = re.search(r"CarDriver: start at x %s, 4 wheels" % number, log)
braking = re.search(r"CarDriver: braking at %s s, speed %s m/s" % (number, number), log)
stopped = re.search(r"CarDriver: stopped at x %s after %s s" % (number, number), log)
if car is None:
    failures.append("the car or its four wheels are missing")
elif braking is None or float(braking.group(2)) < 1.0:
    failures.append("the car did not drive up to 1 m/s before its driver braked")
elif stopped is None or float(stopped.group(1)) < float(car.group(1)) + 1.0:
    failures.append("the car's brakes did not stop it after it drove")
elif "on JointTrack" not in log:
    failures.append("the car's front wheel never touched the track")
for failure in failures:
    print("run.sh: joints demo: " + failure)
sys.exit(1 if failures else 0)
PY
# The profiler: the camera's probe recorded frames into the persistent
# folder; the text log has a frame line per finalised frame, and the binary
# log, read here with a reader of its own (from the stream's layout), has the
# same frames, each with the probe's "DemoProbe" sample in the main thread's tree.
python3 - "$DEMO/player.log" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import re, struct, sys
# The probe names the text log it records into; the binary log is beside it.
named = re.search(r"ProfilerProbe: recording \d+ frames into (.*)$", open(sys.argv[1], errors="replace").read(), re.M)
if named is None:
    print("run.sh: profiler: the player log lacks ProfilerProbe's line")
    sys.exit(1)
path = named.group(1)
try:
    text = open(path, errors="replace").read()
    data = open(path + ".data", "rb").read()
except OSError as error:
    print("run.sh: profiler: %s" % error)
    sys.exit(1)
lines = re.findall(r"^ -- Frame (\d+) Framerate: \d+\.\d \[(Very Low|Low|Okay|Good|Very Good) Framerate\]$", text, re.M)
def string(w, i):
    raw = b""
    while True:
        chunk = struct.pack("<i", w[i]); i += 1; raw += chunk
        if 0 in chunk:
            return raw[:raw.index(0)].decode("latin1"), i
frames, probed, pos = 0, 0, 0
failures = []
while pos + 16 <= len(data):
    one, version, size, threads = struct.unpack_from("<4i", data, pos)
    pos += 16
    if one != 1 or version != 0x20140736 or size % 4 or pos + size > len(data):
        failures.append("frame %d: a damaged record header" % frames); break
    w = struct.unpack_from("<%di" % (size // 4), data, pos)
    pos += size
    i = 4 + 3 + 13 + 14
    i += 1
    while w[i] != -1:
        i += 2
    i += 1 + 16 + 52 + 13 + 28 + 19 + 20 + 3 + 43 + 15 + 15
    i += 1 + 16 * w[i]
    i += 1 + w[i] // 4
    slots = w[i]; i += 1
    found = False
    for _ in range(slots):
        group, i = string(w, i)
        name, i = string(w, i)
        count = w[i]; i += 1 + 3 * w[i]
        i += 1 + 3 * w[i]
        i += 1 + 2 * w[i]
        names = []
        for _ in range(count):
            present = w[i]; i += 1
            if present:
                marker, i = string(w, i)
                names.append(marker); i += 1
        i += 1 + w[i]
        if name == "Main Thread" and count >= 2 and "DemoProbe" in names[1:]:
            found = True
    if w[i] != struct.unpack("<i", b"\xaf\xaf\xaf\xaf")[0] or i != len(w) - 1 or slots != threads:
        failures.append("frame %d: the stream does not end at its trailer" % frames)
    frames += 1
    probed += found
if frames == 0:
    failures.append("the binary log has no frame")
if len(lines) != frames:
    failures.append("the text log has %d frame lines, the binary log %d frames" % (len(lines), frames))
if probed != frames:
    failures.append("DemoProbe is in %d of %d frames" % (probed, frames))
for failure in failures:
    print("run.sh: profiler: " + failure)
if not failures:
    print("run.sh: profiler frames %d, DemoProbe in every one" % frames)
sys.exit(1 if failures else 0)
PY
# The flag: its lowest particle, once a second, has fallen below where it
# was at rest.
if ! awk '/FlagProbe: time .* lowest particle at/ { n++; at = $0 } END {
      if (!n) exit 1
      sub(/.*lowest particle at /, "", at); split(at, v, /[ ()]+/)
      exit !(v[1] + 0 < v[3] + 0) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the flag's line or the flag does not hang below its rest pose"; [ "$status" -ne 0 ] || status=1
fi
# The particle probe: once a second the sparks (Tools/korvi-gamefolder/DemoParticles.h)
# hold their burst of 30 while it lives (1.5 s of each 5 s cycle) plus 20 a
# second for the last 1.5 s, within 10 % (and 3 sparks); lines close to a burst's
# birth or death are skipped. The shell always holds particles.
if ! awk '/ParticleProbe: time .* sparks .* shell/ {
      line = $0; sub(/.*ParticleProbe: time /, "", line); gsub(/[a-z,]+/, " ", line); split(line, v, / +/)
      t = v[1] + 0; s = v[2] + 0; h = v[3] + 0; n++
      if (h <= 0) bad++
      c = t - 5 * int(t / 5)
      if (c < 0.2 || (c > 1.3 && c < 1.7) || c > 4.8) next
      expected = 20 * (t < 1.5 ? t : 1.5) + (c < 1.5 ? 30 : 0)
      tolerance = expected * 0.1 > 3 ? expected * 0.1 : 3
      checked++
      if (s < expected - tolerance || s > expected + tolerance) { bad++; print "run.sh: at " t " s the sparks hold " s ", expected " expected } }
    END { exit !(n >= 2 && checked > 0 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ParticleProbe's lines or the sparks do not follow their rate, burst and lifetime"; [ "$status" -ne 0 ] || status=1
fi
# The fountain's script (Demo/Scripts/FountainScript.cs): its template
# emission made particles at once, and once a second GetParticles finds
# the fountain alive, with the settings it was written with.
if ! grep -q "Fountain: emitted 10 from a template, [1-9][0-9]* alive" "$DEMO/player.log" ||
   ! awk '/Fountain: alive [0-9]+, playing True, rate 40.0, lifetime 2.0/ { split($0, a, /Fountain: alive /); if (a[2] + 0 > 0) good++; n++ }
    END { exit !(n >= 2 && good == n) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks FountainScript's lines or its GetParticles found no live particle"; [ "$status" -ne 0 ] || status=1
fi
# Its trigger module: particles entering the sphere round the fountain's
# mouth reach OnParticleTrigger.
if ! grep -q "Fountain: trigger enter [1-9][0-9]*" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the fountain's trigger line"; [ "$status" -ne 0 ] || status=1
fi
# The spray's hit logger on the ground (Tools/korvi-gamefolder/DemoParticles.h):
# some second brings collision messages, and no line finds a spray particle
# below the ground (y -1.5; a particle's centre rests a radius above it).
if ! awk '/ParticleHitLogger: [0-9]+ collision events this second/ { split($0, a, /ParticleHitLogger: /); split(a[2], c, / /); if (c[1] + 0 > 0) hit++; n++ }
      /ParticleHitLogger: time .* spray particles, lowest at y -?[0-9]/ { line = $0; sub(/.*lowest at y /, "", line); low++
        if (line + 0 < -1.505) { bad++; print "run.sh: a spray particle lies below the ground at y " line } }
    END { exit !(n >= 2 && hit > 0 && low > 0 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ParticleHitLogger's lines, the spray never hit the ground, or a spray particle went below it"; [ "$status" -ne 0 ] || status=1
fi
# The legacy particle probe (Tools/korvi-gamefolder/DemoLegacyParticles.h):
# once the first embers could have died (2 s), the embers hold about their
# rate times their mean life, 40 x 1.5, within 20 %; the hail has hit the
# ground by the last line.
if ! awk '/LegacyParticleProbe: time .* embers .* hail hits/ {
      line = $0; sub(/.*LegacyParticleProbe: time /, "", line); gsub(/[a-z,]+/, " ", line); split(line, v, / +/)
      t = v[1] + 0; e = v[2] + 0; hits = v[3] + 0; n++
      if (t < 2.5) next
      checked++
      if (e < 48 || e > 72) { bad++; print "run.sh: at " t " s the embers hold " e ", expected 60 within 20 %" } }
    END { exit !(n >= 2 && checked > 0 && !bad && hits > 0) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks LegacyParticleProbe's lines, the embers do not follow their rate and life, or the hail never hit"; [ "$status" -ne 0 ] || status=1
fi
# The same lines end with the sparks' mean x and mean current size: the wind
# (facing +x) moves them right of their emitter (x 0 in its own space), more
# than a tenth on average, and they shrink below their start size of 0.12.
if ! awk '/ParticleProbe: time .* mean x .* mean size/ {
      line = $0; sub(/.*mean x /, "", line); split(line, v, /, mean size /)
      x = v[1] + 0; size = v[2] + 0; n++
      if (x <= 0.1 || size <= 0 || size >= 0.12) { bad++; print "run.sh: the sparks have mean x " x ", mean size " size }
      else good++ }
    END { exit !(n >= 2 && good >= 2 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the sparks do not drift right with the wind or do not shrink"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: the sparks drift right with the wind and shrink ($(grep -o 'mean x .*' "$DEMO/player.log" | tail -1))"
fi
# The 2D bodies: from rest at y 2.5 the feather falls a tenth of gravity,
# g t^2 / 20 on its lines between 0.9 and 1.6 s (within 10 %: the step's share is large
# so early); by 3 s both unit boxes rest on Ground2D, whose top is at 0.25
# (Tools/korvi-gamefolder/DemoPhysics2D.h), their centres half a unit above.
if ! awk '/Body2DProbe: time .* crate y .* feather y/ {
      line = $0; sub(/.*Body2DProbe: time /, "", line); gsub(/[a-z,]+/, " ", line); split(line, v, / +/)
      t = v[1] + 0; c = v[2] + 0; f = v[3] + 0
      if (!n++) { if (c < 2.45 || f < 2.45) bad++; f0 = f; next }
      if (t > 0.9 && t < 1.6) {
        fell++; drop = f0 - f; expected = 0.981 * t * t / 2
        if (drop < expected * 0.9 || drop > expected * 1.1) bad++ }
      if (t >= 3) {
        rested++
        if (c < 0.73 || c > 0.8 || f < 0.73 || f > 0.8) bad++ } }
    END { exit !(fell > 0 && rested > 0 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks Body2DProbe's lines or the 2D bodies do not fall as gravity says and land on Ground2D"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: 2D bodies: $(grep 'Body2DProbe: time' "$DEMO/player.log" | tail -1 | sed 's/.*Body2DProbe: //')"
fi
# The 2D collision messages reach the demo's script as managed Collision2D
# objects: the crate lands flat on Ground2D (one or two contact points), and
# the ball rolls through the trigger Zone2D on its slope.
if ! grep -Eq 'Collision2DLogger: Crate2D enter Ground2D, [12] contacts' "$DEMO/player.log" ||
   ! grep -q 'Collision2DLogger: Ball2D trigger enter Zone2D' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks Collision2DLogger's crate landing or the ball's trigger enter"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: 2D collisions: $(grep -c 'Collision2DLogger:' "$DEMO/player.log") Collision2DLogger lines, the first: $(grep -m1 'Collision2DLogger:' "$DEMO/player.log" | sed 's/.*Collision2DLogger: //')"
fi
# The legacy animation (Tools/korvi-gamefolder/DemoLegacyAnimation.h): the
# Beacon's logged heights follow the clip "bob" (0 -> 0.5 -> 0 every 2 s)
# within 0.01 for one start time of the clip; the script queues "glow" once
# (on layer 1, through the AnimationState the queue gives back), and the
# lamp's intensity stays at 0.5 before that and follows the clip (0.5 -> 2 ->
# 0.5 every 2 s) within 0.02 from a start at most 0.1 s after the queue.
if ! python3 - "$DEMO/player.log" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
rows = [tuple(float(v) for v in m.groups()) for m in
        re.finditer(r"AnimationProbe: time ([-0-9.]+), height ([-0-9.]+), intensity ([-0-9.]+)", text)]
queued = [float(m.group(1)) for m in re.finditer(r"AnimationProbe: queued glow - Queued Clone on layer 1 at ([-0-9.]+)", text)]
def bob(t):
    p = (t % 2.0) / 2.0
    return p if p < 0.5 else 1.0 - p
def glow(t):
    p = (t % 2.0) / 1.0
    return 0.5 + 1.5 * (p if p < 1.0 else 2.0 - p)
def fits(start):
    return all(abs(bob(t - start) - h) <= 0.01 for t, h, _ in rows)
starts = [i / 1000.0 for i in range(2000)]
ok = len(rows) >= 3 and any(fits(s) for s in starts) and len(queued) == 1
if ok:
    q = queued[0]
    before = [i for t, _, i in rows if t < q]
    after = [(t, i) for t, _, i in rows if t > q + 0.1]
    ok = len(before) >= 1 and all(abs(i - 0.5) <= 0.01 for i in before) and len(after) >= 1
    ok = ok and any(all(abs(glow(t - (q + d / 1000.0)) - i) <= 0.02 for t, i in after) for d in range(101))
sys.exit(0 if ok else 1)
PY
then
  echo "run.sh: the player log lacks AnimationProbe's lines or the Beacon's heights do not follow \"bob\" or its lamp does not glow after \"glow\" is queued"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: legacy animation: $(grep -c 'AnimationProbe: time' "$DEMO/player.log") AnimationProbe lines, the last: $(grep 'AnimationProbe: time' "$DEMO/player.log" | tail -1 | sed 's/.*AnimationProbe: //')"
fi
# The Beacon's LegacyStateReader (Demo/Scripts/LegacyStateReader.cs): at 3 s
# it reads "bob" (2 s) by name and among the component's states, adds an
# event at the clip's 1 s, which fires within one loop, sent by "bob".
if ! python3 - "$DEMO/player.log" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
read = re.search(r"LegacyStateReader: bob length 2\.00, wrap \w+, normalized [0-9.]+, states \d+, same True", text)
added = re.search(r"LegacyStateReader: events on bob 1 at ([0-9.]+)", text)
fired = re.findall(r"LegacyStateReader: OnBobTop \(top\) fired by bob at ([0-9.]+), legacy True", text)
ok = read is not None and added is not None and len(fired) == 1 and 0.0 <= float(fired[0]) - float(added.group(1)) <= 2.1
sys.exit(0 if ok else 1)
PY
then
  echo "run.sh: the player log lacks LegacyStateReader's state line, its event, or the event's firing by \"bob\" within one loop"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: legacy state reader: $(grep 'LegacyStateReader: OnBobTop' "$DEMO/player.log" | sed 's/.*LegacyStateReader: //')"
fi
# The 2D effectors (Tools/korvi-gamefolder/DemoEffectors2D.h): from 3 s on
# the floater floats with its centre within 0.1 of the water line (1.0), the
# belt's box and the drifter are right of where they started (8 and 11), and
# the ball the lift threw up through the one-way platform rests on its top.
if ! awk '/Effector2DProbe: time .* floater y .* belt box x .* drifter x .* ball on platform/ {
      t = $0; sub(/.*Effector2DProbe: time /, "", t); t += 0
      y = $0; sub(/.*floater y /, "", y); y += 0
      b = $0; sub(/.*belt box x /, "", b); b += 0
      d = $0; sub(/.*drifter x /, "", d); d += 0
      if (t >= 3) { late++; if (y < 0.9 || y > 1.1 || b <= 8.5 || d <= 11.5 || $0 !~ /ball on platform True/) bad++ } }
    END { exit !(late > 0 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks Effector2DProbe's lines or the floater, the belt box, the drifter or the platform ball is not where the effectors put them"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: 2D effectors: $(grep 'Effector2DProbe: time' "$DEMO/player.log" | tail -1 | sed 's/.*Effector2DProbe: //')"
fi
# The 2D joints (Tools/korvi-gamefolder/DemoJoints2D.h): from 3 s on the
# gate stays within its hinge's limits (45 degrees, 2 degrees tolerance),
# the chain's end hangs its length (five links of 0.5) below its anchor
# (19, 5) within 5 %, the cart rolls on to the right of its start (24), the
# lift is between its limits (0 and 2) and the grab box is within 0.1 of its
# target (-4, 3).
if ! awk '/Joint2DProbe: time .* gate angle .* chain end .* cart x .* lift .* grab/ {
      line = $0; gsub(/[(),]/, " ", line); n = split(line, f, " ")
      for (i = 1; i <= n; i++) {
        if (f[i] == "time") t = f[i + 1] + 0
        if (f[i] == "angle") g = f[i + 1] + 0
        if (f[i] == "end") { cx = f[i + 1] + 0; cy = f[i + 2] + 0 }
        if (f[i] == "cart") c = f[i + 2] + 0
        if (f[i] == "lift") l = f[i + 1] + 0
        if (f[i] == "grab") { gx = f[i + 1] + 0; gy = f[i + 2] + 0 }
      }
      if (t >= 3) {
        late++
        drop = 5 - cy; if (drop < 0) drop = -drop
        if (g < -47 || g > 47 || drop < 2.375 || drop > 2.625 || cx < 18.9 || cx > 19.1) bad++
        if (c <= 24 || (late > 1 && c <= lastc)) bad++
        if (l < -0.01 || l > 2.01) bad++
        if ((gx + 4) * (gx + 4) + (gy - 3) * (gy - 3) > 0.01) bad++
        lastc = c
      } }
    END { exit !(late > 1 && !bad) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks Joint2DProbe's lines or the gate, the chain, the cart, the lift or the grab box is not where its joints hold it"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: 2D joints: $(grep 'Joint2DProbe: time' "$DEMO/player.log" | tail -1 | sed 's/.*Joint2DProbe: //')"
fi
# The terrain: the boulder comes to rest on the hills' height field, its
# centre one radius (0.5, Tools/korvi-gamefolder/DemoTerrain.h) above the
# height the terrain samples below it.
if ! awk '/TerrainProbe: boulder rests at y / { n++; at = $0 } END {
      if (!n) exit 1
      sub(/.*rests at y /, "", at); split(at, v, /, ground below at | after /)
      d = v[1] - v[2]; exit !(d > 0.45 && d < 0.55) }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the boulder's rest on the terrain or it does not rest one radius above the ground"; [ "$status" -ne 0 ] || status=1
fi
# The wind over the hills: TerrainProbe finds the directional wind zone
# with its main strength and pulse (Tools/korvi-gamefolder/DemoTerrain.h).
if ! grep -q "TerrainProbe: wind zone Directional, main 0.60, pulse 0.50" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks TerrainProbe's wind zone (directional, main 0.60, pulse 0.50)"; [ "$status" -ne 0 ] || status=1
fi
# The terrain's script API: TerrainShaper raises a plateau to 0.95 of the
# hills' 4-unit height with TerrainData.SetHeights and finds it again with
# Terrain.SampleHeight (Demo/Scripts/TerrainShaper.cs).
if ! grep -q "TerrainShaper: peak 3.80, trees " "$DEMO/player.log"; then
  echo "run.sh: the player log lacks TerrainShaper's plateau at 3.80"; [ "$status" -ne 0 ] || status=1
fi
# The navmesh: level0's NavMeshSettings names the demo's navmesh, which the
# player loads as the scene wakes; NavProbe samples a point on it and finds
# a complete path up the ramp (Tools/korvi-gamefolder/DemoNavigation.h),
# whose last corner lies on the ramp 0.9 above the ground.
if ! grep -q "NavProbe: sampled (-2.50, -1.50, 2.50) at distance 1.50" "$DEMO/player.log" \
    || ! grep -q "NavProbe: path complete with [0-9]* corners, the last at y -0.60" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks NavProbe's sample or its complete path up the ramp"; [ "$status" -ne 0 ] || status=1
fi
# The walker: NavWalker's agent walks round the box, over the off-mesh link
# across the 1 m gap and stops on the second floor, within 0.1 m of
# (8, -1.5, 4.5) (Tools/korvi-gamefolder/DemoNavigation.h).
if ! grep -q "AgentProbe: on link" "$DEMO/player.log" \
    || ! awk '/AgentProbe: arrived at \(/ { found = 1; at = $0; sub(/.*arrived at \(/, "", at); sub(/\).*/, "", at); split(at, v, /, /)
      dx = v[1] - 8.0; dy = v[2] + 1.5; dz = v[3] - 4.5; exit !(dx * dx + dy * dy + dz * dz <= 0.01) } END { if (!found) exit 1 }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks AgentProbe's link crossing or its arrival within 0.1 m of the destination"; [ "$status" -ne 0 ] || status=1
fi
# The walker's PathProbe: from the second floor its agent's path back to the
# start has corners, only a partial one with the link off, and it then walks
# on to within 0.1 m of (8, -1.5, 2.5) with nothing left to walk
# (Tools/korvi-gamefolder/DemoNavigation.h).
if ! grep -q "PathProbe: corners [1-9][0-9]* (PathComplete)" "$DEMO/player.log" || ! grep -q "PathProbe: partial" "$DEMO/player.log" \
    || ! awk '/PathProbe: walked to \(/ { found = 1; at = $0; rest = $0; sub(/.*walked to \(/, "", at); sub(/\).*/, "", at); split(at, v, /, /)
      sub(/.*remaining /, "", rest); dx = v[1] - 8.0; dy = v[2] + 1.5; dz = v[3] - 2.5
      exit !(dx * dx + dy * dy + dz * dz <= 0.01 && rest + 0 <= 0.05) } END { if (!found) exit 1 }' "$DEMO/player.log"; then
  echo "run.sh: the player log lacks PathProbe's corners, its partial path with the link off or its walk on"; [ "$status" -ne 0 ] || status=1
fi
# The legacy clip: ClipProbe loads "LegacySwing" from the resources container
# (Tools/korvi-gamefolder/DemoAnimation.h).
if ! grep -q "ClipProbe: LegacySwing loaded" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ClipProbe's loaded LegacySwing clip"; [ "$status" -ne 0 ] || status=1
fi
# Its Animation component plays the clip on the probe: both events reach OnSwing.
if ! grep -q "ClipProbe: swing event 1" "$DEMO/player.log" || ! grep -q "ClipProbe: swing event 2" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the swing events of the playing LegacySwing clip"; [ "$status" -ne 0 ] || status=1
fi
# The dancer's avatar and controller load from there too, and the
# controller reads without a damaged-data error.
# The clip built from a curve by the build writer's clip builder.
if ! grep -q "ClipProbe: CubeBob loaded" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ClipProbe's loaded CubeBob clip"; [ "$status" -ne 0 ] || status=1
fi
if ! grep -q "ClipProbe: DancerController loaded, 3 states" "$DEMO/player.log" || grep -q "The controller 'DancerController' is damaged" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ClipProbe's loaded DancerController and DancerAvatar"; [ "$status" -ne 0 ] || status=1
fi
# The Animator on DancerRig plays DancerController: StateLogger logs Idle
# then Bob, and the cube follows Bob's sine (scripts/run.d/dancer.py) until
# AnimatorDriver cross-fades it to Sway by the script API at 6 s.
python3 scripts/run.d/dancer.py "$DEMO/player.log" || { [ "$status" -ne 0 ] || status=1; }
# The Mannequin's avatar is built from its hierarchy, its Wave clip from
# poses read by the human pose handler: the right hand rises and falls with
# the 2 s period over the range its arm length gives (scripts/run.d/mannequin.py).
python3 scripts/run.d/mannequin.py "$DEMO/player.log" || { [ "$status" -ne 0 ] || status=1; }
if grep -q "Loading NavMesh" "$DEMO/player.log"; then
  echo "run.sh: the player log has a navmesh loading error"; [ "$status" -ne 0 ] || status=1
fi
# The lights: the scene's eight light probes light the probe sphere.
if ! grep -q "CameraCounter: light probes 8" "$DEMO/player.log" || ! grep -q "CameraCounter: the probe sphere's light" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the scene's light probes or the probe sphere's light"; [ "$status" -ne 0 ] || status=1
fi
# The cube's culling group as the camera rises away from the cube and comes
# back: "cube visible" at start, "cube hidden", then "cube visible" again.
VISIBILITY=$(sed -n 's/.*CubeVisibility: culling group says cube \(visible\|hidden\) at frame .*/\1/p' "$DEMO/player.log" | tr '\n' ' ')
echo "run.sh: the cube's culling group says: $VISIBILITY"
if [ "$VISIBILITY" != "visible hidden visible " ]; then
  echo "run.sh: the cube's culling group did not see the cube, lose it and see it again"; [ "$status" -ne 0 ] || status=1
fi
# The module binding frame: the camera's ModuleProbe reads the ball's mass on
# the main thread, and the same read from a worker thread is refused.
if ! grep -q "ModuleProbe: worker call refused with ArgumentException" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks ModuleProbe's refused worker call"; [ "$status" -ne 0 ] || status=1
fi
# The lamp's path: its script went round once, drawing the line.
if ! grep -q "LampPath: the lamp went round once" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the lamp path's line"; [ "$status" -ne 0 ] || status=1
fi
# The scripts that set what renders: the camera's script reads the main
# camera at start, switches the Sun's shadows on the select key and cycles
# the Lamp; the cube's script tints its renderer's own instance of its material.
for line in "CameraCounter: main camera field of view [0-9.]*, [0-9]* cameras" "CameraCounter: sun shadows " \
    "CameraCounter: lamp intensity [0-9.]*" \
    "CubeVisibility: tinted the cube's material '.* (Instance)' from .* to (1.00, 0.60, 0.20, 1.00)"; do
  if ! grep -q "$line" "$DEMO/player.log"; then
    echo "run.sh: the player log lacks a line like \"$line\""; [ "$status" -ne 0 ] || status=1
  fi
done
# The listener's script filter measures the mix on the mixer thread and logs
# it once a second: a level above zero once the speaker's tone plays.
if ! grep -q -E "AudioMeter: rms [0-9.]*[1-9]" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the listener's AudioMeter line with a level above zero"; [ "$status" -ne 0 ] || status=1
fi
# The speaker's sound board (Demo/Scripts/SoundBoard.cs): the rate the audio
# runs at, from the script's configuration read, and the audio clock when
# its own 660 Hz clip starts two seconds in (the mix check below hears it).
for line in "SoundBoard: sample rate [1-9][0-9]*$" "SoundBoard: one-shot at dsp [0-9]*\.[0-9]*$"; do
  if ! grep -q -E "$line" "$DEMO/player.log"; then
    echo "run.sh: the player log lacks a line like \"$line\""; [ "$status" -ne 0 ] || status=1
  fi
done
# The canvas probe (Tools/korvi-gamefolder/DemoCanvas.h): once a second the
# overlay canvas's rect transform is 640 x 360 at scale 2 on the 1280 x 720
# screen, and the count of will-render calls it heard grows.
python3 - "$DEMO/player.log" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import re, sys
lines = re.findall(r"CanvasProbe: overlay size (\S+) scale (\S+), will-render (\d+)", open(sys.argv[1], errors="replace").read())
counts = [int(n) for _, _, n in lines]
print("run.sh: the canvas probe logged %d times, will-render counts %s" % (len(lines), counts[:6]))
good = len(lines) >= 2 and all(size == "640x360" and scale == "2" for size, scale, _ in lines) and \
    all(b > a for a, b in zip(counts, counts[1:]))
sys.exit(0 if good else 1)
PY
# The Hud's text (Demo/Scripts/HudText.cs): what its text generator laid out.
if ! grep -q "HudText: 5 characters, 20 vertices, 1 line" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the line \"HudText: 5 characters, 20 vertices, 1 line\""; [ "$status" -ne 0 ] || status=1
fi
SHOTS=$(sed -n 's/^korvi-host: screenshot //p' "$DEMO/player.log")
DAY=$(echo "$SHOTS" | sed -n 1p)
DUSK=$(echo "$SHOTS" | sed -n 2p)
if [ -n "$DAY" ] && [ -s "$DAY" ] && [ -n "$DUSK" ] && [ -s "$DUSK" ]; then
  echo "run.sh: screenshot $DAY"
  echo "run.sh: screenshot at dusk $DUSK"
  if cmp -s "$DAY" "$DUSK" || ! grep -q "CameraCounter: dusk, ambient" "$DEMO/player.log"; then
    echo "run.sh: the scene did not switch to dusk before the second screenshot"; [ "$status" -ne 0 ] || status=1
  fi
else
  echo "run.sh: the two screenshots were not written"
  [ "$status" -ne 0 ] || status=1
fi
# The legacy-animated Beacon at the clip's height, seen where it should be on
# the day screenshot (scripts/run.d/beacon-shot.py).
if [ -n "$DAY" ] && [ -s "$DAY" ] && ! python3 scripts/run.d/beacon-shot.py "$DEMO/player.log" "$DAY"; then
  echo "run.sh: the Beacon is not at the clip's height or not where it should be on the screenshot"; [ "$status" -ne 0 ] || status=1
fi
# The optimized strip (no bone transforms; its Animator's skeleton pose
# reaches the mesh through the skin-matrix job) is bent on the day
# screenshot: its tip off its bind-pose column (scripts/run.d/strip-bend.py).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/strip-bend.py "$DEMO/player.log" "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The trail behind the turning cube, on the day screenshot: its yellow to
# orange (full red, no blue) shows on the circle its point moves on as the
# cube turns, between its start in front of the cube and a sixth of a turn
# to the left (the screenshot comes after the cube's first frames).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 - "$DAY" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, sys
sys.path.insert(0, "scripts/run.d")
from screenshot_rows import png_size, read_rows
width, height = png_size(sys.argv[1])
# The trail's point: the main cube's centre (0, 0, 5) plus (0, 0.55, -2.2)
# turned about the world's up axis (Tools/korvi-gamefolder/DemoLOD.h); the
# camera at the origin looks down +z with a 60 degree field of view.
scale = 0.5 * height / math.tan(math.radians(30.0))
def project(degrees):
    a = math.radians(degrees)
    x, y, z = -2.2 * math.sin(a), 0.55, 5.0 - 2.2 * math.cos(a)
    return int(width / 2 + x / z * scale), int(height / 2 - y / z * scale)
# Not where the cube, turned any way, may cover (its corners reach 0.87 from its centre).
cube = 0.87 / (5.0 - 0.87) * scale + 4
places = [p for p in map(project, range(0, 61, 2)) if math.hypot(p[0] - width / 2, p[1] - height / 2) > cube]
last = min(height - 1, max(py for _, py in places) + 3)
image = read_rows(sys.argv[1], last)
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the trail check reads")
    sys.exit(1)
_, _, channels, rows = image
def trail(x, y):
    if not (0 <= x < width and 0 <= y <= last):
        return False
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r >= 245 and 30 <= g <= 250 and b <= 10
shown = sum(1 for px, py in places if any(trail(px + dx, py + dy) for dx in range(-3, 4) for dy in range(-3, 4)))
print("run.sh: the trail shows at %d of %d places of the cube's first sixth of a turn" % (shown, len(places)))
sys.exit(0 if shown else 1)
PY
fi
# The hills behind the scene, drawn with their two splat layers (grass and
# rock, Tools/korvi-gamefolder/DemoTerrain.h), on the day screenshot.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/terrain-band.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The overlay canvas's orange image at its place (scripts/run.d/canvas-overlay.py).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/canvas-overlay.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The Hud's cyan text in the upper-left corner (scripts/run.d/hud-text.py).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/hud-text.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The grass on the hills' near slope (two detail layers, straw-coloured,
# Tools/korvi-gamefolder/DemoTerrain.h), on the day screenshot.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/grass-slope.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The trees on the hills (Tools/korvi-gamefolder/DemoTrees.h): the near
# ones drawn as meshes show their bark, far ones drawn as billboards their
# crowns, on the day screenshot.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/tree-trunks.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The demo's GUIText at the lower right corner, drawn by the camera's GUI
# layer in the built-in font (Tools/korvi-gamefolder/DemoText.h), on the day
# screenshot; and no font or text error in the log.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/text-corner.py "$DAY" || { [ "$status" -ne 0 ] || status=1; }
fi
# The GUIText's script (Demo/Scripts/FrameText.cs) shows the frame count
# once a second: at least two lines, the counts rising.
if ! python3 - "$DEMO/player.log" <<'PY'
import re, sys
frames = [int(n) for n in re.findall(r"^FrameText: frame (\d+)$", open(sys.argv[1], errors="replace").read(), re.M)]
sys.exit(0 if len(frames) >= 2 and all(b > a for a, b in zip(frames, frames[1:])) else 1)
PY
then
  echo "run.sh: the player log lacks FrameText's rising frame counts"; [ "$status" -ne 0 ] || status=1
else
  echo "run.sh: frame text: $(grep -c '^FrameText: frame' "$DEMO/player.log") FrameText lines, the last: $(grep '^FrameText: frame' "$DEMO/player.log" | tail -1)"
fi
# The GUI panel's window (Demo/Scripts/GuiPanel.cs) drawn in the built-in
# skin, at its rect on the day screenshot.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 scripts/run.d/gui-panels.py "$DAY" window || { [ "$status" -ne 0 ] || status=1; }
fi
if grep -q -e "Could not initialize FreeType" -e "Failed to load font from memory" -e "Couldn't load default font" \
    -e "Failed to update dynamic font" -e "String too long for TextMeshGenerator" -e "materials are allowed per TextMesh" "$DEMO/player.log"; then
  echo "run.sh: the log names a font or text error"
  [ "$status" -ne 0 ] || status=1
fi
# The fountain on the day screenshot: its pure cyan billboards (the demo's
# particle shader covers what is behind a particle's centre) show on the
# column above its emitter at (3.2, 2.3, 6) (Tools/korvi-gamefolder/DemoParticles.h),
# where the particles rise during the frames before the screenshot, and
# never below it.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 - "$DAY" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, sys
sys.path.insert(0, "scripts/run.d")
from screenshot_rows import read_rows
image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the fountain check reads")
    sys.exit(1)
width, height, channels, rows = image
# The camera at the origin looks down +z with a 60 degree field of view.
scale = 0.5 * height / math.tan(math.radians(30.0))
def project(x, y, z):
    return int(width / 2 + x / z * scale), int(height / 2 - y / z * scale)
def cyan(x, y):
    if not (0 <= x < width and 0 <= y < height):
        return False
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r <= 20 and g >= 200 and b >= 200
def near(p):
    return any(cyan(p[0] + dx, p[1] + dy) for dx in range(-3, 4) for dy in range(-3, 4))
above = [project(3.2, 2.3 + 0.1 * k, 6.0) for k in range(2, 9)]
below = [project(3.2, 2.3 - 0.1 * k, 6.0) for k in range(3, 15)]
shown = sum(1 for p in above if near(p))
wrong = sum(1 for p in below if near(p))
print("run.sh: the fountain shows at %d of %d places" % (shown, len(above)) + ("" if not wrong else ", and at %d places below its emitter" % wrong))
sys.exit(0 if shown and not wrong else 1)
PY
fi
# The chips beside it: mesh particles on the built-in cube, pure magenta
# through the same shader, rising slowly from their emitter at (-3.2, 2.3, 6).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 - "$DAY" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, sys
sys.path.insert(0, "scripts/run.d")
from screenshot_rows import read_rows
image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the chips check reads")
    sys.exit(1)
width, height, channels, rows = image
scale = 0.5 * height / math.tan(math.radians(30.0))
def project(x, y, z):
    return int(width / 2 + x / z * scale), int(height / 2 - y / z * scale)
def magenta(x, y):
    if not (0 <= x < width and 0 <= y < height):
        return False
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r >= 200 and g <= 20 and b >= 200
def near(p):
    return any(magenta(p[0] + dx, p[1] + dy) for dx in range(-6, 7) for dy in range(-6, 7))
places = [project(-3.2, 2.3 + 0.1 * k, 6.0) for k in range(0, 10)]
shown = sum(1 for p in places if near(p))
print("run.sh: the chips show at %d of %d places" % (shown, len(places)))
sys.exit(0 if shown else 1)
PY
fi
# The embers left of the cube (Tools/korvi-gamefolder/DemoLegacyParticles.h):
# billboards on the 2 x 2 sheet of the demo texture rising from (-1.7, -0.6, 5),
# so the sheet's red and blue quadrants both show just above the emitter
# (how much of each depends on how many embers were born by the screenshot's
# frame, which comes sooner in game time on a fast machine: a few pixels of
# each, and a hundred together).
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 - "$DAY" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, sys
sys.path.insert(0, "scripts/run.d")
from screenshot_rows import read_rows
image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the embers check reads")
    sys.exit(1)
width, height, channels, rows = image
scale = 0.5 * height / math.tan(math.radians(30.0))
cx, cy = int(width / 2 - 1.7 / 5.0 * scale), int(height / 2 + 0.6 / 5.0 * scale)
red = blue = 0
for y in range(max(cy - 140, 0), min(cy + 30, height)):
    for x in range(max(cx - 70, 0), min(cx + 70, width)):
        r, g, b = rows[y][x * channels:x * channels + 3]
        red += r >= 200 and g <= 60 and b <= 60
        blue += r <= 40 and g <= 40 and b >= 150
print("run.sh: the embers show %d red and %d blue pixels above their emitter" % (red, blue))
sys.exit(0 if red >= 5 and blue >= 5 and red + blue >= 100 else 1)
PY
fi
# The sparks above the middle of the view, orange between (255, 96, 0) and
# (255, 224, 0), and the shell's pure green particles around its sphere.
if [ -n "$DAY" ] && [ -s "$DAY" ]; then
  python3 - "$DAY" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import math, sys
sys.path.insert(0, "scripts/run.d")
from screenshot_rows import read_rows
image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the sparks check reads")
    sys.exit(1)
width, height, channels, rows = image
scale = 0.5 * height / math.tan(math.radians(30.0))
def project(x, y, z):
    return int(width / 2 + x / z * scale), int(height / 2 - y / z * scale)
def pixel(x, y):
    if not (0 <= x < width and 0 <= y < height):
        return None
    return rows[y][x * channels:x * channels + 3]
def count(centre, radius, test):
    cx, cy = project(*centre)
    return sum(1 for dx in range(-radius, radius + 1) for dy in range(-radius, radius + 1)
               if pixel(cx + dx, cy + dy) is not None and test(pixel(cx + dx, cy + dy)))
# The star sprite beside them is (255, 215, 0): the sparks' check stops short
# of its yellow and of its place.
orange = lambda p: p[0] >= 200 and 60 <= p[1] <= 200 and p[2] <= 60
green = lambda p: p[0] <= 40 and p[1] >= 180 and p[2] <= 40
sparks = count((1.1, 3.1, 6.0), int(0.45 / 6.0 * scale), orange)
shell = count((-0.6, 2.9, 6.0), int(0.8 / 6.0 * scale), green)
# Their tails turn red and the wind carries them right of the emitter
# (x 0.9): red there, none mirrored to its left.
reddish = lambda p: p[0] >= 90 and p[0] > 1.6 * p[1] and p[0] > 1.6 * p[2]
tails = count((1.85, 2.6, 6.0), int(0.5 / 6.0 * scale), reddish)
mirrored = count((-0.05, 2.6, 6.0), int(0.5 / 6.0 * scale), reddish)
print("run.sh: the sparks show at %d pixels, the shell at %d; red spark tails right of the sparks at %d pixels, left of them at %d"
      % (sparks, shell, tails, mirrored))
sys.exit(0 if sparks > 0 and shell > 0 and tails >= 20 and tails > 2 * mirrored else 1)
PY
fi
if [ -s "$KORVI_AUDIO_WAV" ]; then
  echo "run.sh: audio mix $KORVI_AUDIO_WAV"
  # The demo's speaker plays a 440 Hz tone panned left through the demo
  # mixer and an echo: its length and the dry peak of each channel (the left
  # one louder, at the level the mixer's -6 dB gives), then the echo.
  python3 - "$KORVI_AUDIO_WAV" "$DEMO/player.log" <<'PY' || { echo "run.sh: the audio mix cannot be read"; [ "$status" -ne 0 ] || status=1; }
import struct, sys
data = open(sys.argv[1], "rb").read()
pos, fmt, samples = 12, None, b""
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
    body = data[pos + 8:pos + 8 + size]
    if tag == b"fmt ":
        fmt = struct.unpack_from("<HHIIHH", body)
    elif tag == b"data":
        samples = body
    pos += 8 + size + (size & 1)
code, channels, rate, _, align, bits = fmt
count = len(samples) // 4
values = struct.unpack("<%df" % count, samples[:count * 4])
frames = count // channels
# The speaker's echo (250 ms) adds in only after its delay: the first 200 ms
# of the tone are the dry signal the levels below are checked on, later the
# echoes raise it.
first = next((f for f in range(frames) if abs(values[f * channels]) > 1e-3), frames)
dry = range(first, min(frames, first + rate // 5))
peaks = [max((abs(values[f * channels + c]) for f in dry), default=0.0) for c in range(channels)]
later = max((abs(values[f * channels]) for f in range(first + rate // 5, frames)), default=0.0)
print("run.sh: audio mix length %.2f s at %d Hz, %d channels, dry peaks %s, with the echo %.3f" % (frames / float(rate), rate,
      channels, " ".join("%.3f" % p for p in peaks), later))
if channels < 2 or peaks[0] <= 0.01 or peaks[0] <= peaks[1]:
    print("run.sh: the audio mix does not hold the speaker's tone, left louder than right")
    sys.exit(1)
# Tone amplitude 0.8, source volume 0.5, pan -0.5 (constant power: the left
# side at cos(pi/8)), through the demo mixer's "/Master/Music" at -6 dB.
import math
expected = 0.8 * 0.5 * math.cos(math.pi / 8) * 10 ** (-6 / 20.0)
if abs(peaks[0] - expected) > 0.03 * expected:
    print("run.sh: the speaker's tone is at %.3f on the left, not %.3f (-6 dB through the demo mixer)" % (peaks[0], expected))
    sys.exit(1)
if frames - first > rate * 3 // 10 and later <= 1.2 * peaks[0]:
    print("run.sh: the speaker's echo does not add to the tone (%.3f after 200 ms against %.3f dry)" % (later, peaks[0]))
    sys.exit(1)
# The sound board's 660 Hz one-shot: a Goertzel filter over the left channel
# in windows of a tenth of a second (whole periods of both 440 and 660 Hz,
# so the speaker's tone adds nothing at 660) finds it from the clock time
# the script logged on, and nowhere before.
import re
logged = re.findall(r"SoundBoard: one-shot at dsp ([0-9.]+)", open(sys.argv[2], errors="replace").read())
if not logged:
    print("run.sh: the sound board logged no one-shot")
    sys.exit(1)
start = float(logged[0])
window = rate // 10
def amplitude(at):
    coefficient = 2 * math.cos(2 * math.pi * 660.0 / rate)
    s1 = s2 = 0.0
    for f in range(at, at + window):
        s0 = values[f * channels] + coefficient * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / window
heard = [(at / float(rate), amplitude(at)) for at in range(0, frames - window, window // 2)]
onset = next((t for t, a in heard if a > 0.02), None)
before = max((a for t, a in heard if t + 0.1 <= start - 0.05), default=0.0)
print("run.sh: the sound board's 660 Hz at dsp %.3f: first heard at %s s, at most %.4f before" % (start, "%.2f" % onset if onset is not None else "never", before))
if onset is None or onset < start - 0.1 or onset > start + 0.15 or before > 0.005:
    print("run.sh: the mix does not hold the sound board's 660 Hz one-shot from %.3f s on and not before" % start)
    sys.exit(1)
PY
else
  echo "run.sh: no audio mix was written"
  [ "$status" -ne 0 ] || status=1
fi
# The stereo run: the same demo with the stand-in VR device enabled, its
# plug-in in the folder's plug-in directory, signed with a key the tool makes
# for that folder; the host gives the player both. The demo camera renders
# each eye through the device, which prints a line per call: every frame
# begins and ends the left eye, then the right one, and is submitted. Its
# screenshot shows the device view on the back buffer: the left eye's image
# in the left half, the right eye's in the right.
STEREO="$DEMO/stereo"
rm -rf "$STEREO/app"
mkdir -p "$STEREO"
build/release/bin/korvi-gamefolder "$STEREO/app" "$STEREO/persistent" --product "Korvi Demo" --sprite --quad --skinned --bodies --joints --lit-cube --shadows --occlusion --post-layers --reflection --light-probes --lightmaps --ambient-cube --lod --cloth \
  --vr "$STEREO/plugin-key"
set +e
build/release/bin/korvi-host --app "$STEREO/app" --persistent "$STEREO/persistent" --plugin-folder "$STEREO/app/dtv" \
  --plugin-key "$STEREO/plugin-key" --screenshot-after-frames 30 --quit-after-frames 40 >"$STEREO/player.log" 2>&1
stereo_status=$?
set -e
if [ "$stereo_status" -ne 0 ]; then
  echo "run.sh: the stereo run ended with exit code $stereo_status"; [ "$status" -ne 0 ] || status=1
fi
check_player_log "$STEREO/player.log"
python3 - "$STEREO/player.log" <<'PY' || { [ "$status" -ne 0 ] || status=1; }
import re, sys
frames = {}
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"KorviVRTestDevice: frame (\d+) (.*)$", line.rstrip("\n"))
    if m:
        frames.setdefault(int(m.group(1)), []).append(m.group(2))
expected = ["first eye", "eye 0 begin", "eye 0 end", "eye 1 begin", "eye 1 end", "submitted"]
both = [frame for frame in sorted(frames) if frames[frame] == expected]
if both:
    print("run.sh: stereo run, the device's calls in frame %d: %s" % (both[0], "; ".join(frames[both[0]])))
print("run.sh: stereo run, both eyes rendered and the frame submitted in %d of the %d frames the device saw" % (len(both), len(frames)))
if len(frames) < 30 or len(both) != len(frames):
    print("run.sh: the stereo run did not render both eyes in every frame")
    sys.exit(1)
PY
STEREO_SHOT=$(sed -n 's/^korvi-host: screenshot //p' "$STEREO/player.log" | sed -n 1p)
if [ -n "$STEREO_SHOT" ] && [ -s "$STEREO_SHOT" ]; then
  echo "run.sh: stereo screenshot $STEREO_SHOT"
else
  echo "run.sh: the stereo run's screenshot was not written"; [ "$status" -ne 0 ] || status=1
fi
echo "run.sh: stereo run's player log in $STEREO/player.log"
# The development run (a release player is built without the tools link, so
# the main run above never opens a socket): a development build of the demo
# connects to korvi-toolpeer on 127.0.0.1:54999 and forwards its log. It runs
# in a network namespace of its own where one can be made.
DEV="$DEMO/development"
rm -rf "$DEV/app"
mkdir -p "$DEV"
build/release/bin/korvi-gamefolder "$DEV/app" "$DEV/persistent" --product "Korvi Demo" --development --gui
rm -f "$DEV/status"
if unshare --net true 2>/dev/null; then
  KORVI_BRING_LO_UP=1 unshare --net scripts/run.d/development-run.sh "$DEV" 60
else
  echo "run.sh: no private network namespace here; the development run uses this machine's loopback"
  scripts/run.d/development-run.sh "$DEV" 60
fi
check_player_log "$DEV/player.log"
read -r _ dev_player _ dev_peer <"$DEV/status" || { dev_player=1; dev_peer=1; }
if [ "$dev_player" -ne 0 ] || [ "$dev_peer" -ne 0 ]; then
  echo "run.sh: the development run ended with player $dev_player, tool $dev_peer (logs in $DEV)"; [ "$status" -ne 0 ] || status=1
fi
dev_lines=$(grep -c "^CameraCounter:" "$DEV/forwarded.log" 2>/dev/null || true)
player_lines=$(grep -c "^CameraCounter:" "$DEV/player.log" 2>/dev/null || true)
if [ "${dev_lines:-0}" -gt 0 ] && [ "$dev_lines" -ge "$player_lines" ]; then
  echo "run.sh: tool link forwarded $dev_lines log lines"
else
  echo "run.sh: the tool link forwarded ${dev_lines:-0} of the player's $player_lines CameraCounter lines"; [ "$status" -ne 0 ] || status=1
fi
if [ -s "$DEV/files/camera-counter.txt" ]; then
  echo "run.sh: tool link received the file camera-counter.txt ($(wc -c <"$DEV/files/camera-counter.txt") bytes)"
else
  echo "run.sh: the tool did not receive the camera script's file"; [ "$status" -ne 0 ] || status=1
fi
# The GUI panel's error after 10 frames opens the developer console of the
# development build: its panel and buttons on the run's screenshot.
DEV_SHOT=$(sed -n 's/^korvi-host: screenshot //p' "$DEV/player.log" | sed -n 1p)
if [ -n "$DEV_SHOT" ] && [ -s "$DEV_SHOT" ]; then
  python3 scripts/run.d/gui-panels.py "$DEV_SHOT" console || { [ "$status" -ne 0 ] || status=1; }
else
  echo "run.sh: the development run's screenshot was not written"; [ "$status" -ne 0 ] || status=1
fi
# The tool profiled the player and stepped through one of its frames.
dev_frames=$(sed -n 's/^korvi-toolpeer: \([0-9]*\) profiler frames$/\1/p' "$DEV/toolpeer.log" 2>/dev/null | sed -n 1p)
dev_debugger=$(sed -n 's/^korvi-toolpeer: frame debugger \(listed [0-9]* events, the last a draw of .*\)$/\1/p' "$DEV/toolpeer.log" 2>/dev/null | sed -n 1p)
if [ "${dev_frames:-0}" -gt 0 ] && [ -n "$dev_debugger" ]; then
  echo "run.sh: tool peer: $dev_frames profiler frames; frame debugger $dev_debugger"
else
  echo "run.sh: the tool peer's profiler frames (${dev_frames:-none}) or frame debugger (${dev_debugger:-nothing}) are missing (see $DEV/toolpeer.log)"
  [ "$status" -ne 0 ] || status=1
fi
echo "run.sh: player log in $DEMO/player.log; exit code $status"
exit "$status"
