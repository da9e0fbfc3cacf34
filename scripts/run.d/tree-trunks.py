#!/usr/bin/env python3
# The demo's trees in a screenshot (Tools/korvi-gamefolder/DemoTrees.h):
# - right of the scene's objects (and of the brown boulder), in the band
#   where the hills stand, the bark colour (kDemoTrunkColor) of the near
#   trees drawn as meshes;
# - right of the scene's centre, just above the horizon, the crown colour
#   (kDemoCrownColor) of trees some 45 m away, past the mesh and cross-fade
#   range (billboards drawn from the imposter texture), which stand in front
#   of the occlusion demo's wall (DemoOcclusion.h).
#   tree-trunks.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

TRUNK = (120, 72, 36)
CROWN = (34, 96, 30)
width, height = png_size(sys.argv[1])
bottom = int(height * 0.74)
image = read_rows(sys.argv[1], bottom)
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the tree check reads")
    sys.exit(1)
width, height, channels, rows = image


def pixels(colour, tolerance, x0, x1, y0, y1):
    count = 0
    for y in range(int(height * y0), int(height * y1) + 1):
        for x in range(int(width * x0), int(width * x1)):
            r, g, b = rows[y][x * channels:x * channels + 3]
            if abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance:
                count += 1
    return count


near = pixels(TRUNK, 16, 0.86, 1.0, 0.5, 0.74)
far = pixels(CROWN, 12, 0.582, 0.605, 0.417, 0.57)
print("run.sh: the trees show %d bark pixels on the hills" % near)
print("run.sh: the far trees show %d crown pixels as billboards" % far)
sys.exit(0 if near >= 15 and far >= 40 else 1)
