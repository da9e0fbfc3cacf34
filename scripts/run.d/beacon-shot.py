#!/usr/bin/env python3
# The legacy-animated Beacon on the day screenshot: AnimationProbe logs, on
# frame 30 (the host's first screenshot), the Beacon's height above its
# place and its centre on the screen (bottom-left origin). The height is the
# clip "bob" at that time (for the start its once-a-second lines fit), and
# the screenshot shows one of the demo cube's face colours
# (Tools/korvi-gamefolder/DemoCube.cpp, times the material's green of 0.8)
# at that centre.
#   beacon-shot.py <player.log> <screenshot.png>
import os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

text = open(sys.argv[1], errors="replace").read()
shot = re.search(r"AnimationProbe: frame 30, time ([-0-9.]+), height ([-0-9.]+), screen ([-0-9.]+) ([-0-9.]+)", text)
rows = [tuple(float(v) for v in m.groups()) for m in
        re.finditer(r"AnimationProbe: time ([-0-9.]+), height ([-0-9.]+), intensity", text)]
if shot is None or len(rows) < 3:
    print("run.sh: AnimationProbe logged no frame-30 line or too few heights")
    sys.exit(1)
t, h, sx, sy = (float(v) for v in shot.groups())


def bob(time):
    p = (time % 2.0) / 2.0
    return p if p < 0.5 else 1.0 - p


starts = [s / 1000.0 for s in range(2000) if all(abs(bob(rt - s / 1000.0) - rh) <= 0.01 for rt, rh in rows)]
if not any(abs(bob(t - s) - h) <= 0.02 for s in starts):
    print("run.sh: the Beacon's height %.4f at frame 30 (time %.4f) is not the clip's" % (h, t))
    sys.exit(1)
width, height = png_size(sys.argv[2])
x, y = int(round(sx)), height - 1 - int(round(sy))
image = read_rows(sys.argv[2], min(height - 1, y + 2))
if image is None or not (2 <= x < width - 2 and 2 <= y < height - 2):
    print("run.sh: the Beacon's screen point (%d, %d) is off the screenshot, or it is not a PNG the check reads" % (x, y))
    sys.exit(1)
_, _, channels, pixels = image
faces = [(255, 51, 0), (0, 153, 255), (255, 255, 51), (51, 0, 153), (153, 255, 153), (255, 153, 255)]
faces = [(r, int(g * 0.8), b) for r, g, b in faces]
found = None
for dy in range(-2, 3):
    for dx in range(-2, 3):
        px = tuple(pixels[y + dy][(x + dx) * channels:(x + dx) * channels + 3])
        if any(max(abs(a - b) for a, b in zip(px, face)) <= 16 for face in faces):
            found = px
print("run.sh: the Beacon at frame 30: height %.4f at time %.4f, screen (%d, %d), %s" %
      (h, t, x, y, "a cube face %s there" % (found,) if found else "no cube face colour there"))
sys.exit(0 if found else 1)
