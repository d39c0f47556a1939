#!/usr/bin/python3
# Writes the PNG and JPEG test images of this folder: good/ decode, bad/ must be refused.
# PNG files are written byte by byte here (zlib); JPEG files by gdk-pixbuf's saver through
# PyGObject (Debian: python3-gi, gir1.2-gdkpixbuf-2.0), then edited byte by byte.
# Run from anywhere: /usr/bin/python3 tests/data/images/make_images.py
import os
import struct
import zlib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 150, 60  # one inch by 0.4 inch at 150 dpi
# Four quadrants: red, green / blue, white (top left, top right / bottom left, bottom right).
QUADRANTS = [[(220, 30, 30), (30, 160, 60)], [(40, 60, 200), (255, 255, 255)]]


def colour(x, y):
    return QUADRANTS[y * 2 // HEIGHT][x * 2 // WIDTH]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, colour_type, depth, rows, extra=b"", interlace=0):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def phys(dpi):
    per_metre = round(dpi * 10000 / 254)
    return chunk(b"pHYs", struct.pack(">IIB", per_metre, per_metre, 1))


def rgb_rows():
    rows = b""
    for y in range(HEIGHT):
        rows += b"\0" + b"".join(bytes(colour(x, y)) for x in range(WIDTH))
    return rows


def write(name, data):
    with open(os.path.join(here, name), "wb") as out:
        out.write(data)


def main():
    os.makedirs(os.path.join(here, "good"), exist_ok=True)
    os.makedirs(os.path.join(here, "bad"), exist_ok=True)
    rgb = png(WIDTH, HEIGHT, 2, 8, rgb_rows(), phys(150))
    write("good/rgb-150dpi.png", rgb)

    # Red, opaque on the left; on the right transparent black (the paper shows: white), with a
    # middle column of half-transparent blue.
    rows = b""
    for y in range(HEIGHT):
        row = b"\0"
        for x in range(WIDTH):
            if x < WIDTH // 2:
                row += bytes((200, 0, 0, 255))
            elif x == WIDTH * 3 // 4:
                row += bytes((0, 0, 255, 128))
            else:
                row += bytes((0, 0, 0, 0))
        rows += row
    write("good/alpha.png", png(WIDTH, HEIGHT, 6, 8, rows, phys(150)))

    # The quadrants through a palette of 4 entries, 2 bits a pixel, no density.
    palette = [QUADRANTS[0][0], QUADRANTS[0][1], QUADRANTS[1][0], QUADRANTS[1][1]]
    rows = b""
    for y in range(HEIGHT):
        indices = [palette.index(colour(x, y)) for x in range(WIDTH)] + [0] * 3
        packed = bytes(indices[i] << 6 | indices[i + 1] << 4 | indices[i + 2] << 2 |
                       indices[i + 3] for i in range(0, WIDTH, 4))
        rows += b"\0" + packed
    plte = chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    write("good/palette-2bit.png", png(WIDTH, HEIGHT, 3, 2, rows, plte))

    # A 16-bit grey ramp, interlaced (Adam7), 300 dpi: written as a plain image cannot be, so the
    # seven passes are laid out here.
    def grey(x, y):
        return (x * 65535) // (WIDTH - 1)
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)]
    data = b""
    for x0, y0, dx, dy in passes:
        xs = range(x0, WIDTH, dx)
        for y in range(y0, HEIGHT, dy):
            if len(xs) == 0:
                continue
            data += b"\0" + b"".join(struct.pack(">H", grey(x, y)) for x in xs)
    write("good/grey16-interlaced.png", png(WIDTH, HEIGHT, 0, 16, data, phys(300), interlace=1))

    # JPEG at 150 dpi (the JFIF density), and the same behind a 9 KB APP1 segment.
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(
        __import__("gi.repository.GLib", fromlist=["Bytes"]).Bytes.new(
            b"".join(bytes(colour(x, y)) for y in range(HEIGHT) for x in range(WIDTH))),
        GdkPixbuf.Colorspace.RGB, False, 8, WIDTH, HEIGHT, WIDTH * 3)
    ok, jpeg = pixbuf.save_to_bufferv("jpeg", ["quality", "x-dpi", "y-dpi"], ["95", "150", "150"])
    assert ok
    jpeg = bytes(jpeg)
    write("good/rgb-150dpi.jpg", jpeg)
    app1 = b"\xff\xe1" + struct.pack(">H", 9002) + b"Exif\0\0" + b"\0" * 8994
    write("good/app1-before-frame.jpg", jpeg[:2] + app1 + jpeg[2:])

    # Refused files.
    write("bad/truncated-header.png", rgb[:20])
    idat = rgb.index(b"IDAT")
    write("bad/truncated-data.png", rgb[:idat + 30])
    broken = bytearray(rgb)
    broken[idat + 10] ^= 0x5A  # compressed data changed, its CRC no longer matches
    write("bad/bad-crc.png", bytes(broken))
    write("bad/huge.png", png(40000, 40000, 2, 8, b"\0" * 10))
    write("bad/zero-width.png", png(0, 10, 2, 8, b""))
    write("bad/no-ihdr.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IEND", b""))
    write("bad/not-an-image.png", b"just text, named like a picture\n")
    write("bad/truncated.jpg", jpeg[:len(jpeg) // 2])
    sof = jpeg.index(b"\xff\xc0")
    huge = bytearray(jpeg)
    huge[sof + 5:sof + 9] = struct.pack(">HH", 60000, 60000)
    write("bad/huge.jpg", bytes(huge))
    write("bad/scan-before-frame.jpg", b"\xff\xd8\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" +
          b"\x00" * 64 + b"\xff\xd9")
    write("bad/garbage-after-start.jpg", b"\xff\xd8\xff" + b"\x13\x37" * 40)


if __name__ == "__main__":
    main()
