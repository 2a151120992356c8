#!/usr/bin/env python3
"""Draws Orvale's icon and toolbar glyphs as PNG files (standard library only).

Run from anywhere: python3 resources/tools/make_images.py
Shapes are given in a 0..1 square and rendered with 4x4 supersampling.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "glyphs")
SS = 4


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(sum((list(p) for p in pixels[y * w:(y + 1) * w]), [])) for y in range(h))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


class Canvas:
    def __init__(self, size):
        self.size = size
        self.n = size * SS
        self.px = [(0, 0, 0, 0)] * (self.n * self.n)

    def _plot(self, test, colour):
        n = self.n
        for y in range(n):
            fy = (y + 0.5) / n
            for x in range(n):
                if test((x + 0.5) / n, fy):
                    self.px[y * n + x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        self._plot(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, colour)

    def poly(self, pts, colour):
        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self._plot(inside, colour)

    def circle(self, cx, cy, r, colour, inner=0.0):
        self._plot(lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour)

    def ellipse_ring(self, cx, cy, rx, ry, width, colour):
        def test(x, y):
            d = math.sqrt(((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2) if rx > 0 else 9
            return abs(d - 1.0) * min(rx, ry) <= width / 2
        self._plot(test, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy
        def test(x, y):
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
            return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= (width / 2) ** 2
        self._plot(test, colour)

    def save(self, name):
        s, n = self.size, self.n
        out = []
        for y in range(s):
            for x in range(s):
                acc = [0, 0, 0, 0]
                for sy in range(SS):
                    for sx in range(SS):
                        r, g, b, a = self.px[(y * SS + sy) * n + x * SS + sx]
                        acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
                a = acc[3]
                out.append((acc[0] // a, acc[1] // a, acc[2] // a, a // (SS * SS)) if a else (0, 0, 0, 0))
        png(os.path.join(OUT, name), s, s, out)


class SvgCanvas:
    """The same drawing calls as Canvas, written as SVG shapes (the scalable icon)."""

    def __init__(self, size):
        self.size = size
        self.shapes = []

    @staticmethod
    def _fill(colour):
        r, g, b, a = colour
        return f'fill="#{r:02x}{g:02x}{b:02x}"' + (f' fill-opacity="{a / 255:.3f}"' if a != 255 else "")

    def _n(self, v):
        return f"{v * self.size:.2f}"

    def rect(self, x0, y0, x1, y1, colour):
        self.shapes.append(f'<rect x="{self._n(x0)}" y="{self._n(y0)}" width="{self._n(x1 - x0)}" '
                           f'height="{self._n(y1 - y0)}" {self._fill(colour)}/>')

    def poly(self, pts, colour):
        points = " ".join(f"{self._n(x)},{self._n(y)}" for x, y in pts)
        self.shapes.append(f'<polygon points="{points}" {self._fill(colour)}/>')

    def circle(self, cx, cy, r, colour, inner=0.0):
        self.shapes.append(f'<circle cx="{self._n(cx)}" cy="{self._n(cy)}" r="{self._n(r)}" {self._fill(colour)}/>')

    def ellipse_ring(self, cx, cy, rx, ry, width, colour):
        r, g, b, _ = colour
        self.shapes.append(f'<ellipse cx="{self._n(cx)}" cy="{self._n(cy)}" rx="{self._n(rx)}" ry="{self._n(ry)}" '
                           f'fill="none" stroke="#{r:02x}{g:02x}{b:02x}" stroke-width="{self._n(width)}"/>')

    def line(self, x0, y0, x1, y1, width, colour):
        r, g, b, _ = colour
        self.shapes.append(f'<line x1="{self._n(x0)}" y1="{self._n(y0)}" x2="{self._n(x1)}" y2="{self._n(y1)}" '
                           f'stroke="#{r:02x}{g:02x}{b:02x}" stroke-width="{self._n(width)}" stroke-linecap="round"/>')

    def save(self, name):
        s = self.size
        text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">\n'
                + "".join(f"  {shape}\n" for shape in self.shapes) + "</svg>\n")
        with open(os.path.join(OUT, name), "w", encoding="ascii") as f:
            f.write(text)


INK = (40, 40, 60, 255)
PAPER = (250, 250, 245, 255)
BLUE = (30, 90, 200, 255)
LIGHT = (120, 170, 240, 255)
GREEN = (40, 150, 70, 255)
FOLDER = (230, 180, 60, 255)
FOLDER_DARK = (180, 130, 30, 255)


def page(c):
    c.poly([(0.2, 0.08), (0.62, 0.08), (0.8, 0.26), (0.8, 0.92), (0.2, 0.92)], INK)
    c.poly([(0.26, 0.14), (0.58, 0.14), (0.74, 0.30), (0.74, 0.86), (0.26, 0.86)], PAPER)
    c.poly([(0.58, 0.10), (0.78, 0.30), (0.58, 0.30)], INK)


def new_glyph():
    c = Canvas(20)
    page(c)
    c.circle(0.72, 0.74, 0.2, GREEN)
    c.rect(0.64, 0.71, 0.80, 0.77, PAPER)
    c.rect(0.69, 0.66, 0.75, 0.82, PAPER)
    c.save("new.png")


def open_glyph():
    c = Canvas(20)
    c.poly([(0.08, 0.22), (0.38, 0.22), (0.46, 0.30), (0.86, 0.30), (0.86, 0.82), (0.08, 0.82)], FOLDER_DARK)
    c.poly([(0.2, 0.42), (0.96, 0.42), (0.84, 0.84), (0.08, 0.84)], FOLDER)
    c.save("open.png")


def save_glyph():
    c = Canvas(20)
    c.poly([(0.1, 0.1), (0.8, 0.1), (0.9, 0.2), (0.9, 0.9), (0.1, 0.9)], BLUE)
    c.rect(0.26, 0.1, 0.7, 0.38, PAPER)
    c.rect(0.56, 0.14, 0.66, 0.34, BLUE)
    c.rect(0.22, 0.54, 0.78, 0.9, PAPER)
    c.rect(0.3, 0.64, 0.7, 0.68, INK)
    c.rect(0.3, 0.76, 0.7, 0.8, INK)
    c.save("save.png")


def update_glyph():
    c = Canvas(20)
    page(c)
    c.rect(0.44, 0.3, 0.56, 0.6, GREEN)
    c.poly([(0.3, 0.56), (0.7, 0.56), (0.5, 0.8)], GREEN)
    c.save("update.png")


def globe(c, cx, cy, r, w):
    c.circle(cx, cy, r, LIGHT)
    c.ellipse_ring(cx, cy, r, r, w, BLUE)
    c.ellipse_ring(cx, cy, r * 0.45, r, w, BLUE)
    c.line(cx, cy - r, cx, cy + r, w, BLUE)
    c.line(cx - r, cy, cx + r, cy, w, BLUE)
    c.line(cx - r * 0.86, cy - r * 0.5, cx + r * 0.86, cy - r * 0.5, w * 0.8, BLUE)
    c.line(cx - r * 0.86, cy + r * 0.5, cx + r * 0.86, cy + r * 0.5, w * 0.8, BLUE)


def view_glyph():
    c = Canvas(20)
    globe(c, 0.5, 0.5, 0.4, 0.07)
    c.save("view.png")


def icon(size, name, canvas=Canvas):
    c = canvas(size)
    c.circle(0.5, 0.5, 0.48, (245, 245, 250, 255))
    globe(c, 0.44, 0.44, 0.36, 0.045)
    # the copy coming down to the disk
    c.rect(0.56, 0.82, 0.98, 0.96, INK)
    c.rect(0.72, 0.46, 0.84, 0.68, GREEN)
    c.poly([(0.62, 0.66), (0.94, 0.66), (0.78, 0.82)], GREEN)
    c.save(name)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    new_glyph()
    open_glyph()
    save_glyph()
    update_glyph()
    view_glyph()
    # The program's icon in the sizes of the desktop's icon theme, and scalable.
    for size in (16, 24, 32, 48, 64, 128, 256):
        icon(size, f"orvale{size}.png")
    icon(256, "orvale.svg", SvgCanvas)
