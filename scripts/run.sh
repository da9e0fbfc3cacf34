#!/usr/bin/env bash
# Installs what is missing, makes a release build, writes the demo game folder
# with the game-folder tool and runs it in the desktop host headless (SDL's
# dummy video and audio drivers), as the TV's host would run the player. The
# player's log is printed; the script exits with the player's exit code.
#   scripts/run.sh [frames]   quit after this many frames (default 480)
# After the splash and 30 frames the host asks for a screenshot through the
# player's GetScreenshotFilePath, as the TV's host would; the PNG's path is
# printed: it shows the demo's cube, turned by the camera's script, its sprite,
# and left of it the built-in quad drawn with the demo's coloured material, and
# right of the cube the skinned strip whose upper bone a script sways (the
# skinning pass deforms it every frame), in front of the camera's background
# colour; below them the ground with the checker texture its script painted,
# and on it, left of the cube, the coloured pyramid the script built, bobbing, and below the cube the cube's shadow
# from the Sun, cast through the screen-space shadow mask; the cube lit by the Sun and by the Lamp, which its script
# carries around the cube (the log says where it is every 60 frames); right of the strip a sphere lit only by the scene's
# eight light probes, warm from the right and brighter from above; up and to the right of the cube the mirror
# sphere shows the reflection probe's two-colour sky and the cube; up and left the red coarse cube of a LOD
# group (the camera is just past its first switch), a cyan-to-magenta ribbon framing the cube, a yellow trail behind the
# turning cube and above it a yellow star drawn from its sprite's tight outline mesh. At host frame 40 the host presses the remote's select key (the camera's script switches the Sun's
# shadows and logs it; it also cycles the Lamp's colour and intensity), then holds the right arrow: the log shows the camera sliding while it is held,
# and 40 frames later the down key switches the scene to dusk (the log says so; from then on the camera draws a
# yellow quad in the top right corner; the host plays its keys after the screenshot, so the screenshot shows the day),
# and the cube's angle growing. The cube's script logs "OnBecameVisible" when the cube first enters the camera's view
# and "OnBecameInvisible" when the walking camera has left it behind (near host frame 440); its culling group
# says "cube visible" (and "cube hidden" alike), and it logs the project's sorting layers at start.
# The build uses all cores unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
FRAMES="${1:-480}"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target korvi-host korvi-gamefolder KorviPlayer

DEMO=build/release/demo
# The persistent folder stays from run to run: the demo counts its runs in
# its preferences there.
rm -rf "$DEMO/app"
build/release/bin/korvi-gamefolder "$DEMO/app" "$DEMO/persistent" --product "Korvi Demo" --sprite --quad --skinned --bodies --joints --lit-cube --shadows --occlusion --post-layers --reflection --light-probes --lod

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless
# The audio kit copies its final mix here: the demo's speaker tone (left
# louder than right); its length follows the kit's clock.
export KORVI_AUDIO_WAV="$DEMO/audio.wav"
set +e
build/release/bin/korvi-host --app "$DEMO/app" --persistent "$DEMO/persistent" \
  --screenshot-after-frames 30 --quit-after-frames "$FRAMES" --keys 40,select,+right,40,down --print-host-calls 2>&1 | tee "$DEMO/player.log"
status=${PIPESTATUS[0]}
set -e
# A native call without its registration, or an engine class the core table
# cannot find, fails the run even when the player itself went on.
if grep -q -e "cant resolve internal call" -e "Unable to find" "$DEMO/player.log"; then
  echo "run.sh: the player log names an unresolved native call or a missing engine class"
  [ "$status" -ne 0 ] || status=1
fi
# A realtime probe that cannot refresh says so in the log.
if grep -q -i -e "reflection probe" -e "cubemap resolution" "$DEMO/player.log"; then
  echo "run.sh: the player log has a reflection probe warning"
  [ "$status" -ne 0 ] || status=1
fi
# The joints demo: the gate's angle and the chain, the car driving and braking.
if ! grep -q "JointProbe: time .* gate angle" "$DEMO/player.log" || ! grep -q "CarDriver: stopped" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the gate, the chain or the car"; [ "$status" -ne 0 ] || status=1
fi
# The lights: the Lamp's script carries it around the cube (two different
# places logged), and the scene's eight light probes light the probe sphere.
lamp_places=$(sed -n 's/^.*LampMover: frame [0-9]*, lamp at //p' "$DEMO/player.log" | sort -u | wc -l)
if [ "$lamp_places" -lt 2 ]; then
  echo "run.sh: the player log does not show the Lamp moving"; [ "$status" -ne 0 ] || status=1
fi
if ! grep -q "CameraCounter: light probes 8" "$DEMO/player.log" || ! grep -q "CameraCounter: the probe sphere's light" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the scene's light probes or the probe sphere's light"; [ "$status" -ne 0 ] || status=1
fi
# The cube's culling group: the cube in the main camera's view at start
# (it says "cube hidden" once the walking camera has left the cube behind).
if ! grep -q "CubeVisibility: culling group says cube visible" "$DEMO/player.log"; then
  echo "run.sh: the player log lacks the cube's culling-group line"; [ "$status" -ne 0 ] || status=1
fi
SHOT=$(sed -n 's/^korvi-host: screenshot //p' "$DEMO/player.log" | tail -1)
if [ -n "$SHOT" ] && [ -s "$SHOT" ]; then
  echo "run.sh: screenshot $SHOT"
else
  echo "run.sh: no screenshot was written"
  [ "$status" -ne 0 ] || status=1
fi
if [ -s "$KORVI_AUDIO_WAV" ]; then
  echo "run.sh: audio mix $KORVI_AUDIO_WAV"
  # The demo's speaker plays a 440 Hz tone panned left through the demo
  # mixer and an echo: its length and the dry peak of each channel (the left
  # one louder, at the level the mixer's -6 dB gives), then the echo.
  python3 - "$KORVI_AUDIO_WAV" <<'PY' || { echo "run.sh: the audio mix cannot be read"; [ "$status" -ne 0 ] || status=1; }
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
PY
else
  echo "run.sh: no audio mix was written"
  [ "$status" -ne 0 ] || status=1
fi
echo "run.sh: player log in $DEMO/player.log; exit code $status"
exit "$status"
