#!/usr/bin/env python3
"""Draws the bitmaps of the default skin into files/ (run by hand after a
change; the results are committed). 32-bit images carry premultiplied
alpha, as the skin engine blends them; 24-bit ones are opaque."""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files")
KEY = (255, 0, 255)  # the region key colour of frames and navigation cells


class Image:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, rgba):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = rgba

    def rect(self, x0, y0, x1, y1, rgba):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = rgba

    def disc(self, cx, cy, r, rgba, ring=None):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r and (ring is None or d >= ring):
                    self.px[y][x] = rgba

    def line(self, x0, y0, x1, y1, width, rgba):
        for y in range(self.h):
            for x in range(self.w):
                px, py = x + 0.5, y + 0.5
                dx, dy = x1 - x0, y1 - y0
                t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
                if math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= width / 2:
                    self.px[y][x] = rgba

    def save(self, name, bits):
        stride = (self.w * bits // 8 + 3) & ~3
        rows = b""
        for y in reversed(range(self.h)):
            row = b""
            for r, g, b, a in self.px[y]:
                if bits == 32:
                    row += bytes((b * a // 255, g * a // 255, r * a // 255, a))
                else:
                    row += bytes((b, g, r))
            rows += row + b"\0" * (stride - len(row))
        header = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, bits, 0, len(rows), 2835, 2835, 0, 0)
        data = b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 54) + header + rows
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


def rgba(rgb, a=255):
    return (rgb[0], rgb[1], rgb[2], a)


def shade(rgb, f):
    return tuple(max(0, min(255, int(c * f))) for c in rgb)


def frame(name, caption_rgb, side_rgb):
    # 32 x 48: caption band rows 0-27, sides rows 28-40, bottom rows 41-47;
    # columns 0-7 left, 8-23 middle, 24-31 right; rounded top corners.
    img = Image(32, 48, rgba(side_rgb))
    for y in range(28):
        img.rect(0, y, 32, y + 1, rgba(shade(caption_rgb, 1.25 - 0.45 * y / 27)))
    img.rect(0, 41, 32, 48, rgba(shade(side_rgb, 0.85)))
    for (cx, cy) in ((6, 6), (25, 6)):
        for y in range(7):
            for x in range(32):
                if (x < 6 and cx == 6 or x > 25 and cx == 25) and math.hypot(x + 0.5 - cx, y + 0.5 - cy) > 6:
                    img.put(x, y, rgba(KEY))
    img.save(name, 24)


def button(name, base_rgb, frames=5):
    # Five states side by side: normal, focused, hovered, pressed, disabled.
    w, h = 24, 20
    img = Image(w * frames, h)
    factors = (1.0, 1.1, 1.25, 0.8, 0.6)
    for n in range(frames):
        rgb = base_rgb if n != 4 else (150, 150, 150)
        for y in range(h):
            f = factors[n] * (1.15 - 0.35 * y / (h - 1)) if n != 3 else factors[n] * (0.8 + 0.35 * y / (h - 1))
            img.rect(n * w, y, n * w + w, y + 1, rgba(shade(rgb, f)))
        edge = rgba(shade(rgb, 0.55))
        img.rect(n * w, 0, n * w + w, 1, edge)
        img.rect(n * w, h - 1, n * w + w, h, edge)
        img.rect(n * w, 0, n * w + 1, h, edge)
        img.rect(n * w + w - 1, 0, n * w + w, h, edge)
    img.save(name, 24)


def glyph_strip():
    # Caption buttons: 23 x 23 cells; 0-2 backgrounds (normal, hovered,
    # pressed), 3 minimise, 4 restore, 5 close, 6 maximise.
    img = Image(23 * 7, 23)
    white = (255, 255, 255, 255)
    for n, a in enumerate((70, 130, 200)):
        for y in range(23):
            for x in range(23):
                if math.hypot(x - 11, y - 11) <= 9:
                    img.put(23 * n + x, y, (255, 255, 255, a // 2 if n == 0 else a))
    o = 23 * 3
    img.rect(o + 7, 14, o + 16, 16, white)
    o = 23 * 4
    img.rect(o + 8, 7, o + 16, 9, white)
    img.rect(o + 14, 7, o + 16, 13, white)
    img.rect(o + 6, 10, o + 14, 12, white)
    img.rect(o + 6, 10, o + 8, 17, white)
    img.rect(o + 12, 10, o + 14, 17, white)
    img.rect(o + 6, 15, o + 14, 17, white)
    o = 23 * 5
    img.line(o + 7, 7, o + 16, 16, 2.2, white)
    img.line(o + 16, 7, o + 7, 16, 2.2, white)
    o = 23 * 6
    img.rect(o + 6, 6, o + 17, 9, white)
    img.rect(o + 6, 6, o + 8, 17, white)
    img.rect(o + 15, 6, o + 17, 17, white)
    img.rect(o + 6, 15, o + 17, 17, white)
    img.save("caption_buttons.bmp", 32)


def scroll_parts():
    # 18: down, down pressed, up, up pressed, track (16 x 16 each); 19: thumb.
    img = Image(16 * 5, 16)
    for n in range(5):
        base = (90, 120, 170) if n < 4 else (215, 222, 235)
        img.rect(16 * n, 0, 16 * n + 16, 16, rgba(shade(base, 0.8 if n in (1, 3) else 1.0)))
        if n < 4:
            for i in range(5):
                y = 6 + i if n < 2 else 10 - i
                img.rect(16 * n + 4 + i, y, 16 * n + 12 - i, y + 1, rgba((255, 255, 255)))
    img.save("scroll_parts.bmp", 32)
    thumb = Image(32, 16)
    for n, rgb in enumerate(((110, 140, 190), (80, 110, 160))):
        thumb.rect(16 * n + 2, 0, 16 * n + 14, 16, rgba(rgb))
    thumb.save("scroll_thumb.bmp", 32)


def small_glyphs():
    white = (255, 255, 255, 255)
    close = Image(16, 16)
    close.line(4, 4, 12, 12, 2.4, white)
    close.line(12, 4, 4, 12, 2.4, white)
    close.save("glyph_close.bmp", 32)
    send = Image(16, 16)
    for i in range(7):
        send.rect(4 + i, 2 + i, 6 + i, 14 - i, white)
    send.save("glyph_send.bmp", 32)
    gear = Image(16, 16)
    gear.disc(8, 8, 6.5, white, ring=3)
    for a in range(0, 360, 45):
        r = math.radians(a)
        gear.rect(int(8 + 6 * math.cos(r)) - 1, int(8 + 6 * math.sin(r)) - 1,
                  int(8 + 6 * math.cos(r)) + 2, int(8 + 6 * math.sin(r)) + 2, white)
    gear.save("glyph_settings.bmp", 32)
    logo = Image(16, 16)
    logo.disc(8, 8, 7.5, (40, 110, 220, 255))
    logo.disc(8, 8, 5, white, ring=3.2)
    logo.save("logo_icon_small.bmp", 32)


def navigation():
    # 100: four cells (audio, file transfer, video, desktop) on the key colour.
    img = Image(64 * 4, 64, rgba(KEY))
    colours = ((60, 160, 90), (200, 140, 40), (170, 60, 60), (50, 100, 200))
    for n, rgb in enumerate(colours):
        img.disc(64 * n + 32, 32, 29, rgba(shade(rgb, 0.7)))
        img.disc(64 * n + 32, 32, 25, rgba(rgb))
    img.save("navigation.bmp", 24)
    for name, rgb in (("plugin_active.bmp", (70, 190, 100)), ("plugin_disabled.bmp", (150, 150, 150))):
        p = Image(32, 32)
        p.disc(16, 16, 15, rgba(rgb, 200))
        p.disc(16, 16, 7, (255, 255, 255, 230))
        p.save(name, 32)


def status_bars():
    for name, rgb in (("status_off.bmp", (190, 60, 50)), ("status_on.bmp", (60, 170, 80)),
                      ("status_busy.bmp", (230, 170, 40)), ("status_wait.bmp", (60, 110, 210))):
        bar = Image(6, 80)
        for y in range(80):
            bar.rect(0, y, 6, y + 1, rgba(shade(rgb, 1.2 - 0.4 * y / 79)))
        bar.save(name, 24)


def backgrounds():
    bk = Image(8, 8, rgba((238, 242, 248)))
    for i in range(8):
        bk.put(i, i, rgba((230, 235, 244)))
    bk.save("cli-bk.bmp", 24)
    client_bk = Image(16, 16, rgba((238, 242, 248)))
    client_bk.save("client_area.bmp", 24)
    border = Image(12, 12, rgba((120, 140, 180)))
    border.rect(1, 1, 11, 11, rgba((255, 255, 255)))
    border.save("edit_border.bmp", 24)
    logo = Image(96, 80, rgba((255, 255, 255)))
    logo.disc(48, 40, 34, rgba((40, 110, 220)))
    logo.disc(48, 40, 22, rgba((255, 255, 255)), ring=13)
    logo.save("logo.bmp", 24)


if __name__ == "__main__":
    frame("frame_client.bmp", (40, 100, 200), (60, 110, 190))
    frame("frame_desk.bmp", (40, 140, 90), (60, 150, 100))
    frame("frame_dialog.bmp", (70, 90, 130), (90, 105, 140))
    button("button_client.bmp", (50, 110, 210))
    button("button_desk.bmp", (50, 150, 100))
    button("button_default.bmp", (100, 115, 145))
    button("button_keypad.bmp", (70, 100, 160))
    glyph_strip()
    scroll_parts()
    small_glyphs()
    navigation()
    status_bars()
    backgrounds()
