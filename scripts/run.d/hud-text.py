#!/usr/bin/env python3
# The demo's heads-up text in a screenshot (Tools/korvi-gamefolder/DemoCanvas.h):
# "Korvi" in cyan, laid out by a script's text generator from the upper-left
# corner of the Hud's rectangle (160 x 40 canvas units centred (-240, 105)
# units from the screen's centre at scale factor 2), covers at least a
# hundred cyan pixels there, and the same area shifted right past the text
# holds none (the cyan is the text's, not the scene's).
#   hud-text.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import read_rows

image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the Hud check reads")
    sys.exit(1)
width, height, channels, rows = image
SCALE, CENTRE, SIZE = 2, (-240, 105), (160, 40)

def cyan(x, y):
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r <= 60 and g >= 200 and b >= 200

# Rows run down from the top; canvas y runs up.
cx, cy = width / 2 + CENTRE[0] * SCALE, height / 2 - CENTRE[1] * SCALE
x0, x1 = max(int(cx - SIZE[0] * SCALE / 2), 0), int(cx + SIZE[0] * SCALE / 2)
y0, y1 = int(cy - SIZE[1] * SCALE / 2), int(cy + SIZE[1] * SCALE / 2)
shown = sum(1 for y in range(y0, y1) for x in range(x0, x1) if cyan(x, y))
beside = sum(1 for y in range(y0, y1) for x in range(x1 + 40, min(x1 + 40 + (x1 - x0), width)) if cyan(x, y))
print("run.sh: the Hud's text is cyan at %d pixels of [%d, %d) x [%d, %d), %d cyan pixels beside it" % (shown, x0, x1, y0, y1, beside))
sys.exit(0 if shown >= 100 and beside == 0 else 1)
