#!/usr/bin/env python3
# The demo's hills in a screenshot: right of the scene's objects, in the band
# below the horizon where the hills rise against the sky, both splat layers
# show, the grass (green well above red and blue) and the rock (grey, its
# blue raised by the sky's ambient light).
#   terrain-band.py <screenshot.png>
import struct, sys, zlib

png = open(sys.argv[1], "rb").read()
pos, idat, header = 8, b"", None
while pos + 8 <= len(png):
    size, tag = struct.unpack_from(">I4s", png, pos)
    if tag == b"IHDR":
        header = struct.unpack_from(">IIBBBBB", png, pos + 8)
    elif tag == b"IDAT":
        idat += png[pos + 8:pos + 8 + size]
    pos += 12 + size
width, height, depth, kind, _, _, interlace = header
if depth != 8 or kind not in (2, 6) or interlace:
    print("run.sh: the screenshot is not an 8-bit RGB(A) PNG the terrain check reads")
    sys.exit(1)
channels = 4 if kind == 6 else 3
stride = width * channels
raw = zlib.decompress(idat)
top, bottom = int(height * 0.57), int(height * 0.68)
rows, previous = {}, bytearray(stride)
for y in range(bottom + 1):
    start = y * (stride + 1)
    method, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    if method:
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if method == 1:
                line[i] = (line[i] + a) & 255
            elif method == 2:
                line[i] = (line[i] + b) & 255
            elif method == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    if y >= top:
        rows[y] = line
    previous = line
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
