#!/usr/bin/env python3
# The demo's hills in a screenshot: right of the scene's objects, in the band
# below the horizon where the hills rise against the sky, both splat layers
# show, the grass (green well above red and blue) and the rock (grey, its
# blue raised by the sky's ambient light).
#   terrain-band.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import png_size, read_rows

width, height = png_size(sys.argv[1])
top, bottom = int(height * 0.57), int(height * 0.68)
image = read_rows(sys.argv[1], bottom)
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the terrain check reads")
    sys.exit(1)
width, height, channels, rows = image
grass = rock = 0
for y in range(top, bottom + 1):
    for x in range(int(width * 0.75), width):
        r, g, b = rows[y][x * channels:x * channels + 3]
        if g > r + 60 and g > b + 60:
            grass += 1
        elif r > 90 and abs(r - g) < 25 and b > g + 15:
            rock += 1
print("run.sh: the hills show %d grass and %d rock pixels right of the scene" % (grass, rock))
sys.exit(0 if grass >= 20 and rock >= 20 else 1)
