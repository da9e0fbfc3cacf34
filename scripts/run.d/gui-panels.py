#!/usr/bin/env python3
# The immediate-mode GUI in a screenshot, found by the built-in skin's
# colours (Tools/korvi-gamefolder/BuiltinGameSkin.cpp) at places computed
# here; GUI rows run down from the top of the screen, as the image's do.
#   gui-panels.py <screenshot.png> window
#     Demo/Scripts/GuiPanel.cs's window at (16, 16, 220, 90): its body
#     (clear of the label and the button), its title bar and its right and
#     bottom edges are the window texture's, and nothing of it lies beyond.
#   gui-panels.py <screenshot.png> console
#     The developer console's panel (box texture) along the bottom of the
#     screen's left half, x from 2.5 % of the width to half of it, its
#     bottom 2.5 % of the height above the screen's; its "Close" button (the
#     button texture) right of it, 25 pixels above that bottom.
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot_rows import read_rows

WINDOW_FILL = (34, 36, 44)
WINDOW_TITLES = ((58, 62, 78), (70, 86, 130))
WINDOW_EDGES = ((110, 116, 140), (120, 140, 190))
BOX_FILL = (40, 40, 48)
BUTTON_FILLS = ((72, 72, 82), (92, 92, 104))

image = read_rows(sys.argv[1])
if image is None:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the GUI check reads")
    sys.exit(1)
width, height, channels, rows = image

def pixel(x, y):
    return tuple(rows[y][x * channels:x * channels + 3])

def near(c, colours, tolerance=6):
    return any(all(abs(a - b) <= tolerance for a, b in zip(c, colour)) for colour in colours)

def share(points, colours):
    points = [(x, y) for x, y in points if 0 <= x < width and 0 <= y < height]
    if not points:
        return 0.0
    return sum(1 for x, y in points if near(pixel(x, y), colours)) / len(points)

def round_half(v):
    return int(v + 0.5)

if sys.argv[2] == "window":
    x, y, w, h = 16, 16, 220, 90
    body = [(x + dx, y + dy) for dx in range(120, 211, 6) for dy in range(52, 85, 4)]
    title = [(x + dx, y + dy) for dx in list(range(14, 70, 5)) + list(range(150, 207, 5)) for dy in range(4, 15, 3)]
    right = [(x + w - 1, y + dy) for dy in range(24, 85, 4)]
    bottom = [(x + dx, y + h - 1) for dx in range(12, 209, 8)]
    beyond = [(x + w + 2, y + dy) for dy in range(24, 85, 4)] + [(x + dx, y + h + 2) for dx in range(12, 209, 8)]
    found = (share(body, [WINDOW_FILL]), share(title, WINDOW_TITLES), share(right, WINDOW_EDGES), share(bottom, WINDOW_EDGES))
    outside = share(beyond, [WINDOW_FILL] + list(WINDOW_EDGES))
    print("run.sh: the GUI window shows its body at %d%%, title bar %d%%, right edge %d%%, bottom edge %d%% of their places; %d%% beyond it"
          % tuple(int(100 * f) for f in found + (outside,)))
    sys.exit(0 if min(found) >= 0.9 and outside <= 0.1 else 1)

x0, y0, half = width * 0.025, height * 0.025, width * 0.5
bottom = round_half(height - y0)
# The box's two rows above its bottom edge are below the newest entry's
# text (the entry style's bottom padding is 3), but for its descenders.
box = [(x, bottom - dy) for x in range(round_half(x0) + 8, int(half) - 8, 7) for dy in (2, 3)]
beside = [(x, bottom + dy) for x in range(round_half(x0) + 8, int(half) - 8, 7) for dy in (2, 4)]
# "Close" at (half, H - 25 - y0, 70, 20): its left and right ends, clear of the label.
close_top = round_half(height - 25 - y0)
close = [(round_half(half) + dx, close_top + dy) for dx in (3, 4, 5, 64, 65, 66) for dy in range(5, 16, 2)]
found = (share(box, [BOX_FILL]), share(close, BUTTON_FILLS))
outside = share(beside, [BOX_FILL])
print("run.sh: the developer console shows its panel at %d%% and its Close button at %d%% of their places; %d%% below it"
      % tuple(int(100 * f) for f in found + (outside,)))
sys.exit(0 if found[0] >= 0.8 and found[1] >= 0.9 and outside <= 0.1 else 1)
