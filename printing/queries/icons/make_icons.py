#!/usr/bin/env python3
"""Draws the printer icons (printer, network printer, fax) at 16, 32, 48 and 256 px as RGBA PNGs.

Run from this folder; the PNGs are committed, so the build never needs Python.
"""
import struct
import zlib


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(c for px in pixels[y] for c in px) for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


BODY = (70, 74, 82, 255)
PAPER = (250, 250, 250, 255)
LIGHT = (120, 200, 90, 255)
CABLE = (40, 110, 210, 255)
HANDSET = (200, 60, 50, 255)
CLEAR = (0, 0, 0, 0)


def draw(kind, size):
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, color):
        for y in range(max(0, int(y0 * s)), min(size, max(int(y0 * s) + 1, int(y1 * s)))):
            for x in range(max(0, int(x0 * s)), min(size, max(int(x0 * s) + 1, int(x1 * s)))):
                px[y][x] = color

    rect(9, 3, 23, 12, PAPER)          # paper going in
    rect(3, 11, 29, 24, BODY)          # body
    rect(8, 20, 24, 30, PAPER)         # paper coming out
    rect(24, 14, 27, 16, LIGHT)        # status light
    if kind == "network":
        rect(0, 26, 8, 28, CABLE)
        rect(0, 22, 2, 30, CABLE)
    elif kind == "fax":
        rect(3, 6, 8, 11, HANDSET)
        rect(1, 6, 3, 22, HANDSET)
    return px


for kind in ("printer", "network", "fax"):
    for size in (16, 32, 48, 256):
        with open(f"{kind}-{size}.png", "wb") as out:
            out.write(png(size, draw(kind, size)))
