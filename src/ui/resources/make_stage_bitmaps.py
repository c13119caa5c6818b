#!/usr/bin/env python3
"""Draws the progress dialog's four stage images: 150 x 50 pixels, 256
colours (8-bit palette BMP), a lit and an unlit form of each stage.

    make_stage_bitmaps.py OUT_DIR

writes sending_lit.bmp, sending_unlit.bmp, authorizing_lit.bmp and
authorizing_unlit.bmp. Everything is drawn here from shapes and a small
pixel font, so the same script always writes the same bytes.
"""
import math
import struct
import sys
from pathlib import Path

WIDTH, HEIGHT = 150, 50

# 5 x 7 letters; rows above the baseline, then up to two descender rows.
GLYPHS = {
    "S": [".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "c": [".....", ".....", ".###.", "#....", "#....", "#....", ".###."],
    "d": ["....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "g": [".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
    "h": ["#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "p": [".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "y": [".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
    "z": [".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"],
    " ": ["....."] * 7,
}

# Colours by role, for each form: lit draws dark lettering and coloured
# pictures, unlit draws both greyed.
FORMS = {
    "lit": {
        "face": (240, 240, 240), "light": (255, 255, 255), "shadow": (160, 160, 160),
        "text": (16, 24, 64), "metal": (70, 104, 158), "metal_edge": (30, 50, 90),
        "card": (214, 168, 52), "card_edge": (120, 84, 16), "stripe": (40, 40, 40),
        "chip": (250, 226, 140), "tick": (24, 140, 52),
    },
    "unlit": {
        "face": (240, 240, 240), "light": (255, 255, 255), "shadow": (160, 160, 160),
        "text": (168, 168, 168), "metal": (200, 200, 200), "metal_edge": (176, 176, 176),
        "card": (208, 208, 208), "card_edge": (180, 180, 180), "stripe": (184, 184, 184),
        "chip": (224, 224, 224), "tick": (196, 196, 196),
    },
}


class Canvas:
    def __init__(self, colours):
        self.colours = colours
        self.pixels = [[colours["face"]] * WIDTH for _ in range(HEIGHT)]

    def put(self, x, y, role):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            self.pixels[y][x] = self.colours[role]

    def text(self, x, baseline, words, role="text"):
        for ch in words:
            rows = GLYPHS[ch]
            for dy, row in enumerate(rows):
                for dx, bit in enumerate(row):
                    if bit == "#":
                        self.put(x + dx, baseline - 6 + dy, role)
            x += 6

    def frame(self):
        # An etched panel edge, as a sunken group box would draw it.
        for x in range(WIDTH):
            self.put(x, 0, "shadow")
            self.put(x, HEIGHT - 1, "light")
        for y in range(HEIGHT):
            self.put(0, y, "shadow")
            self.put(WIDTH - 1, y, "light")

    def gear(self, cx, cy, outer, teeth, turn):
        inner, hole = outer - 3, max(2, outer // 3)
        shape = set()
        for y in range(cy - outer - 1, cy + outer + 2):
            for x in range(cx - outer - 1, cx + outer + 2):
                d = math.hypot(x - cx, y - cy)
                angle = (math.atan2(y - cy, x - cx) + turn) % (2 * math.pi)
                tooth = (angle * teeth / (2 * math.pi)) % 1.0 < 0.5
                if hole <= d <= (outer if tooth else inner):
                    shape.add((x, y))
        for x, y in shape:
            edge = any((x + dx, y + dy) not in shape for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            self.put(x, y, "metal_edge" if edge else "metal")

    def card(self, left, top, width, height):
        for y in range(top, top + height):
            for x in range(left, left + width):
                corner = (x in (left, left + width - 1)) and (y in (top, top + height - 1))
                if corner:
                    continue
                edge = x in (left, left + width - 1) or y in (top, top + height - 1)
                self.put(x, y, "card_edge" if edge else "card")
        for y in range(top + 4, top + 8):
            for x in range(left + 1, left + width - 1):
                self.put(x, y, "stripe")
        for y in range(top + 11, top + 16):
            for x in range(left + 4, left + 11):
                self.put(x, y, "chip")

    def tick(self, x, y):
        # A check mark, three pixels thick.
        points = [(x + i, y + i) for i in range(5)] + [(x + 4 + i, y + 4 - i) for i in range(1, 10)]
        for px, py in points:
            for t in range(3):
                self.put(px, py + t, "tick")


def sending(colours):
    c = Canvas(colours)
    c.frame()
    c.gear(17, 20, 11, 8, 0.0)
    c.gear(33, 35, 8, 6, math.pi / 6)
    c.text(52, 21, "Sending")
    c.text(52, 33, "encrypted data")
    return c


def authorizing(colours):
    c = Canvas(colours)
    c.frame()
    c.card(6, 13, 34, 23)
    c.tick(28, 28)
    c.text(52, 21, "Authorizing")
    c.text(52, 33, "credit card")
    return c


def bmp_bytes(canvas):
    palette = sorted(set(colour for row in canvas.pixels for colour in row))
    if len(palette) > 256:
        raise SystemExit("more than 256 colours")
    index = {colour: i for i, colour in enumerate(palette)}
    stride = (WIDTH + 3) & ~3
    rows = []
    for row in reversed(canvas.pixels):  # bottom-up
        data = bytes(index[colour] for colour in row)
        rows.append(data + bytes(stride - WIDTH))
    image = b"".join(rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    table += bytes(4 * (256 - len(palette)))
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(image), 2835, 2835, 256, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return head + info + table + image


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_stage_bitmaps.py OUT_DIR")
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for stage, draw in (("sending", sending), ("authorizing", authorizing)):
        for form, colours in FORMS.items():
            (out / f"{stage}_{form}.bmp").write_bytes(bmp_bytes(draw(colours)))


if __name__ == "__main__":
    main()
