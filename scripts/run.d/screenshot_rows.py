# The rows of an 8-bit RGB(A) PNG screenshot, unfiltered, for run.sh's
# pixel checks: read_rows(path, last) gives (width, height, channels, rows)
# with rows 0 to last (all when last is None), or None for another kind;
# png_size(path) its width and height alone.
import struct, zlib

def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])

def read_rows(path, last=None):
    png = open(path, "rb").read()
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
        return None
    channels = 4 if kind == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    last = height - 1 if last is None else min(height - 1, last)
    rows, previous = [], bytearray(stride)
    for y in range(last + 1):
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
        rows.append(line)
        previous = line
    return width, height, channels, rows
