#!/usr/bin/env python3
# The optimized strip on the day screenshot: "OptimizedStrip" has no bone
# transforms, so only the skin-matrix job, reading its Animator's pose, can
# bend it. StripProbe logs on frame 30 where its base and its bind-pose tip
# (two units up) are on the screen (bottom-left origin). The clip turns the
# upper half by 60 to 80 degrees to the left, so the tip row's colour
# (0, 255, 153) must be found left of the bind-pose column (its centre at
# least 0.4 units off, as the least bend puts it) and not at that tip.
#   strip-bend.py <player.log> <screenshot.png>
import math, os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

text = open(sys.argv[1], errors="replace").read()
shot = re.search(r"StripProbe: frame 30, time ([-0-9.]+), base ([-0-9.]+) ([-0-9.]+), tip ([-0-9.]+) ([-0-9.]+)", text)
if shot is None:
    print("strip-bend.py: StripProbe logged no frame-30 line")
    sys.exit(1)
t, bx, by, tx, ty = (float(v) for v in shot.groups())
width, height = png_size(sys.argv[2])
# Top-left origin, as the rows are.
by, ty = height - 1 - by, height - 1 - ty
unit = math.hypot(tx - bx, ty - by) / 2.0
if unit < 8 or not (0 <= bx < width and 0 <= ty and by < height):
    print("strip-bend.py: the strip is not on the screenshot (base %.0f %.0f, tip %.0f %.0f)" % (bx, by, tx, ty))
    sys.exit(1)
image = read_rows(sys.argv[2], int(by))
if image is None:
    print("strip-bend.py: the screenshot is not a PNG the check reads")
    sys.exit(1)
_, _, channels, rows = image


def tip_coloured(x, y):
    if not (0 <= x < width and 0 <= y < len(rows)):
        return False
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r < 80 and g > 170 and 90 < b < 210 and g - b > 40


# Where the tip colour is, over the strip's whole reach around its base.
found = [(x, y) for y in range(max(0, int(ty - 0.5 * unit)), int(by) + 1)
         for x in range(max(0, int(tx - 2.5 * unit)), min(width, int(tx + 2.5 * unit) + 1)) if tip_coloured(x, y)]
at_tip = [p for p in found if abs(p[0] - tx) <= 0.25 * unit and abs(p[1] - ty) <= 0.2 * unit]
if len(found) < 4:
    print("strip-bend.py: no tip colour near the optimized strip (base %.0f %.0f, tip %.0f %.0f)" % (bx, by, tx, ty))
    sys.exit(1)
cx = sum(x for x, _ in found) / len(found)
left = (tx - cx) / unit
ok = not at_tip and left >= 0.4
print("strip-bend.py: the optimized strip at %.2f s: its tip colour %.2f units left of its bind-pose column (%d pixels, %d at that tip): %s" %
      (t, left, len(found), len(at_tip), "bent" if ok else "not bent"))
sys.exit(0 if ok else 1)
