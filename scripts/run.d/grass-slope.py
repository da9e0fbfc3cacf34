#!/usr/bin/env python3
# The demo's grass in a screenshot: on the hills' near slope right of the
# scene's objects, straw-coloured pixels (red above green well above blue,
# Tools/korvi-gamefolder/DemoTerrain.h kDemoStrawColor) where the billboard
# grass and the tufts stand.
#   grass-slope.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

width, height = png_size(sys.argv[1])
top, bottom = int(height * 0.56), int(height * 0.74)
image = read_rows(sys.argv[1], bottom)
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the grass check reads")
    sys.exit(1)
width, height, channels, rows = image
straw = 0
for y in range(top, bottom + 1):
    for x in range(int(width * 0.72), width):
        r, g, b = rows[y][x * channels:x * channels + 3]
        if r >= 110 and 0.75 * r <= g <= 0.95 * r and 0.25 * r <= b <= 0.65 * r:
            straw += 1
print("run.sh: the grass shows %d straw pixels on the hills' near slope" % straw)
sys.exit(0 if straw >= 40 else 1)
