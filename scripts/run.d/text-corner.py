#!/usr/bin/env python3
# The demo's GUIText in a screenshot: its box at the lower right corner, 12
# pixels in from both edges (Tools/korvi-gamefolder/DemoText.h), holds the
# text's magenta, and the strips beside and above it hold none. The box is
# the text's: "Korvi text" in Liberation Sans at 16 px is under 90 pixels
# wide, and a line of it at most 20 high (ascent plus descent).
#   text-corner.py <screenshot.png>
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import read_rows

image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the text check reads")
    sys.exit(1)
width, height, channels, rows = image
INSET, WIDTH, HEIGHT = 12, 90, 20

def magenta(x, y):
    r, g, b = rows[y][x * channels:x * channels + 3]
    return r >= 150 and b >= 150 and g <= 90 and abs(r - b) <= 60

def count(x0, x1, y0, y1):
    return sum(1 for y in range(max(y0, 0), min(y1, height)) for x in range(max(x0, 0), min(x1, width)) if magenta(x, y))

# Rows run down from the top; the box's bottom is INSET above the screen's.
bottom, right = height - INSET, width - INSET
inside = count(right - WIDTH, right + 1, bottom - HEIGHT, bottom + 1)
left = count(right - WIDTH - 80, right - WIDTH - 10, bottom - HEIGHT, bottom + 1)
above = count(right - WIDTH, right + 1, bottom - HEIGHT - 40, bottom - HEIGHT - 10)
print("run.sh: the GUIText box holds %d text pixels; %d left of it, %d above it" % (inside, left, above))
sys.exit(0 if inside >= 40 and left == 0 and above == 0 else 1)
