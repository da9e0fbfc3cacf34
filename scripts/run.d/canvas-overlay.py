#!/usr/bin/env python3
# The demo's overlay canvas in a screenshot (Tools/korvi-gamefolder/DemoCanvas.h):
# its orange image, 100 x 60 canvas units centred (-200, -140) units from the
# screen's centre at scale factor 2, covers its computed place in the
# screen's pixels (all but a two-pixel margin at its edges), and the strip
# just outside its left edge is not orange. The world-space canvas's blue
# image (a square of 0.4 centred at (1.48, -0.74, 2), seen by the camera at the
# origin looking down +z with a 60 degree field of view) shows around its
# projected centre.
#   canvas-overlay.py <screenshot.png>
import math, os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import read_rows

image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the canvas check reads")
    sys.exit(1)
width, height, channels, rows = image
SCALE, CENTRE, SIZE, MARGIN = 2, (-200, -140), (100, 60), 2

def orange(x, y):
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r >= 240 and 110 <= g <= 145 and b <= 15

# Rows run down from the top; canvas y runs up.
cx, cy = width / 2 + CENTRE[0] * SCALE, height / 2 - CENTRE[1] * SCALE
x0, x1 = int(cx - SIZE[0] * SCALE / 2), int(cx + SIZE[0] * SCALE / 2)
y0, y1 = int(cy - SIZE[1] * SCALE / 2), int(cy + SIZE[1] * SCALE / 2)
inside = [(x, y) for y in range(y0 + MARGIN, y1 - MARGIN) for x in range(x0 + MARGIN, x1 - MARGIN)]
shown = sum(1 for x, y in inside if orange(x, y))
outside = sum(1 for y in range(y0 + MARGIN, y1 - MARGIN) for x in range(max(x0 - 12, 0), x0 - MARGIN) if orange(x, y))
print("run.sh: the overlay canvas's image is orange at %d of %d pixels of [%d, %d) x [%d, %d), %d orange pixels left of it"
      % (shown, len(inside), x0, x1, y0, y1, outside))
scale = 0.5 * height / math.tan(math.radians(30.0))
wx, wy = int(width / 2 + 1.48 / 2.0 * scale), int(height / 2 + 0.74 / 2.0 * scale)
blue = sum(1 for y in range(wy - 20, wy + 21) for x in range(wx - 20, wx + 21)
           if (lambda p: p[0] <= 20 and 40 <= p[1] <= 90 and p[2] >= 230)(rows[y][x * channels:x * channels + 3]))
print("run.sh: the world canvas's image is blue at %d of 1681 pixels around (%d, %d)" % (blue, wx, wy))
sys.exit(0 if shown == len(inside) and outside == 0 and blue == 1681 else 1)
