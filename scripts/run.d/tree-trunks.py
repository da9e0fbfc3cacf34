#!/usr/bin/env python3
# The demo's trees in a screenshot: right of the scene's objects (and of the
# brown boulder), in the band where the hills stand, the bark colour of the
# near trees drawn as meshes (Tools/korvi-gamefolder/DemoTrees.h
# kDemoTrunkColor).
#   tree-trunks.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

TRUNK = (120, 72, 36)
width, height = png_size(sys.argv[1])
top, bottom = int(height * 0.5), int(height * 0.74)
image = read_rows(sys.argv[1], bottom)
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the tree check reads")
    sys.exit(1)
width, height, channels, rows = image
bark = 0
for y in range(top, bottom + 1):
    for x in range(int(width * 0.86), width):
        r, g, b = rows[y][x * channels:x * channels + 3]
        if abs(r - TRUNK[0]) <= 16 and abs(g - TRUNK[1]) <= 16 and abs(b - TRUNK[2]) <= 16:
            bark += 1
print("run.sh: the trees show %d bark pixels on the hills" % bark)
sys.exit(0 if bark >= 15 else 1)
