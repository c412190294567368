#!/usr/bin/env python3
"""Draws the wizard's pictures and writes them as XPM files next to this script.

Everything is drawn here from plain shapes (no other program's artwork): run
`python3 make_pictures.py` after changing a drawing and commit the XPM files.
Shapes are antialiased by supersampling; colours are rounded so that the XPM
palettes stay small.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 3  # samples per pixel along each axis


class Canvas:
    def __init__(self, w, h, fill=(255, 255, 255, 0)):
        self.w, self.h = w, h
        self.px = [[list(fill) for _ in range(w)] for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if a <= 0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y][x]
        oa = p[3] / 255.0
        na = a + oa * (1 - a)
        for i in range(3):
            p[i] = (rgb[i] * a + p[i] * oa * (1 - a)) / na if na > 0 else rgb[i]
        p[3] = na * 255.0

    def shape(self, inside, box, color, alpha=1.0):
        """Fills the pixels of `box` by the fraction of samples `inside` accepts.
        `color` is an (r, g, b) tuple or a function of (x, y) giving one."""
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if hits:
                    rgb = color(x + 0.5, y + 0.5) if callable(color) else color
                    self.blend(x, y, rgb, alpha * hits / (SS * SS))

    # --- primitives -------------------------------------------------------
    def rect(self, x0, y0, x1, y1, color, r=0.0, alpha=1.0):
        def inside(x, y):
            if x < x0 or x > x1 or y < y0 or y > y1:
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 1e-9
        self.shape(inside, (x0, y0, x1, y1), color, alpha)

    def ellipse(self, cx, cy, rx, ry, color, alpha=1.0):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
                   (cx - rx, cy - ry, cx + rx, cy + ry), color, alpha)

    def ring(self, cx, cy, r_out, r_in, color, a0=0.0, a1=360.0, alpha=1.0):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if d > r_out or d < r_in:
                return False
            ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
            if a0 <= a1:
                return a0 <= ang <= a1
            return ang >= a0 or ang <= a1
        self.shape(inside, (cx - r_out, cy - r_out, cx + r_out, cy + r_out), color, alpha)

    def polygon(self, pts, color, alpha=1.0):
        def inside(x, y):
            c = False
            n = len(pts)
            for i in range(n):
                (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % n]
                if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                    c = not c
            return c
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), color, alpha)

    def line(self, xa, ya, xb, yb, width, color, alpha=1.0):
        def inside(x, y):
            dx, dy = xb - xa, yb - ya
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
            return math.hypot(x - (xa + t * dx), y - (ya + t * dy)) <= width / 2
        m = width
        self.shape(inside, (min(xa, xb) - m, min(ya, yb) - m, max(xa, xb) + m, max(ya, yb) + m), color, alpha)


def vgrad(top, bottom, y0, y1):
    def f(x, y):
        t = min(1.0, max(0.0, (y - y0) / float(y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
    return f


def hgrad(left, right, x0, x1):
    def f(x, y):
        t = min(1.0, max(0.0, (x - x0) / float(x1 - x0)))
        return tuple(left[i] + (right[i] - left[i]) * t for i in range(3))
    return f


# --- XPM output -------------------------------------------------------------
CHARS = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+@$%&*=-;:>,<"


def write_xpm(canvas, name, step=8):
    def q(v):
        return min(255, int(round(v / step) * step))
    keys, rows = {}, []
    for row in canvas.px:
        line = []
        for r, g, b, a in row:
            key = None if a < 128 else (q(r), q(g), q(b))
            keys.setdefault(key, None)
            line.append(key)
        rows.append(line)
    colours = list(keys)
    cpp = 1 if len(colours) <= len(CHARS) else 2
    codes = {}
    for i, c in enumerate(colours):
        codes[c] = CHARS[i % len(CHARS)] + (CHARS[i // len(CHARS)] if cpp == 2 else "")
    out = ["/* XPM */", "static const char* const %s_xpm[] = {" % name,
           '"%d %d %d %d",' % (canvas.w, canvas.h, len(colours), cpp)]
    for c in colours:
        colour = "None" if c is None else "#%02X%02X%02X" % c
        out.append('"%s c %s",' % (codes[c], colour))
    for i, line in enumerate(rows):
        out.append('"%s"%s' % ("".join(codes[k] for k in line), "," if i < len(rows) - 1 else ""))
    out.append("};")
    with open(os.path.join(HERE, name + ".xpm"), "w") as f:
        f.write("\n".join(out) + "\n")


# --- the drawings ------------------------------------------------------------
SKY_TOP, SKY_BOTTOM = (38, 70, 150), (150, 185, 245)
SILVER, SILVER_DARK = (215, 222, 232), (120, 132, 150)
GREEN, GREEN_DARK = (80, 190, 60), (40, 120, 30)
PAPER, PAPER_EDGE = (255, 255, 255), (150, 160, 180)


def draw_drive(c, x, y, w, h):
    """A hard disk seen from the front: a silver box with a slot and a light."""
    c.rect(x + 2, y + 3, x + w + 2, y + h + 3, (0, 0, 0), r=h * 0.18, alpha=0.25)
    c.rect(x, y, x + w, y + h, SILVER_DARK, r=h * 0.18)
    c.rect(x + 1.5, y + 1.5, x + w - 1.5, y + h - 1.5, vgrad((245, 248, 252), SILVER, y, y + h), r=h * 0.15)
    c.rect(x + w * 0.1, y + h * 0.55, x + w * 0.62, y + h * 0.68, SILVER_DARK, r=h * 0.05)
    c.ellipse(x + w * 0.83, y + h * 0.6, h * 0.09, h * 0.09, GREEN)


def draw_document(c, x, y, w, h, lines=True):
    fold = w * 0.28
    c.polygon([(x + 2, y + 3), (x + w - fold + 2, y + 3), (x + w + 2, y + fold + 3), (x + w + 2, y + h + 3), (x + 2, y + h + 3)],
              (0, 0, 0), alpha=0.2)
    c.polygon([(x, y), (x + w - fold, y), (x + w, y + fold), (x + w, y + h), (x, y + h)], PAPER_EDGE)
    c.polygon([(x + 1.5, y + 1.5), (x + w - fold, y + 1.5), (x + w - 1.5, y + fold), (x + w - 1.5, y + h - 1.5), (x + 1.5, y + h - 1.5)], PAPER)
    c.polygon([(x + w - fold, y), (x + w - fold, y + fold), (x + w, y + fold)], (220, 226, 236))
    if lines:
        n = 5
        for i in range(n):
            ly = y + h * (0.35 + 0.11 * i)
            c.rect(x + w * 0.15, ly, x + w * (0.85 if i % 2 == 0 else 0.65), ly + max(1.5, h * 0.035), (170, 185, 210))


def draw_restore_arrow(c, cx, cy, r, width, color=GREEN):
    """A circular arrow going round anticlockwise: the sign for bringing back."""
    c.ring(cx, cy, r, r - width, color, 200, 110)
    ang = math.radians(110)
    tip_r = r - width / 2
    tx, ty = cx + tip_r * math.cos(ang), cy + tip_r * math.sin(ang)
    # head points along the tangent at the end of the arc
    tan = (-math.sin(ang), math.cos(ang))
    nrm = (math.cos(ang), math.sin(ang))
    hw = width * 1.3
    c.polygon([(tx + nrm[0] * hw, ty + nrm[1] * hw),
               (tx - nrm[0] * hw, ty - nrm[1] * hw),
               (tx - tan[0] * hw * 1.4, ty - tan[1] * hw * 1.4)], color)


def side_background(c):
    c.rect(0, 0, c.w, c.h, vgrad(SKY_TOP, SKY_BOTTOM, 0, c.h))
    # soft light circles for depth
    c.ellipse(c.w * 0.9, c.h * 0.1, c.w * 0.5, c.w * 0.5, (255, 255, 255), alpha=0.06)
    c.ellipse(c.w * 0.1, c.h * 0.85, c.w * 0.6, c.w * 0.6, (255, 255, 255), alpha=0.07)


def wizard_bitmap():
    c = Canvas(232, 400)
    side_background(c)
    draw_drive(c, 36, 250, 160, 62)
    draw_document(c, 70, 70, 92, 120)
    draw_restore_arrow(c, 116, 150, 78, 12)
    return c


def window_icon():
    # Two colours: one ink and transparency.
    c = Canvas(256, 256)
    ink = (30, 80, 170)
    c.rect(70, 40, 186, 200, ink, r=8)
    c.rect(82, 52, 174, 188, (255, 255, 255), r=4)
    for i in range(4):
        c.rect(96, 80 + 24 * i, 160, 90 + 24 * i, ink)
    c.ring(128, 128, 120, 104, ink, 200, 110)
    ang = math.radians(110)
    tx, ty = 128 + 112 * math.cos(ang), 128 + 112 * math.sin(ang)
    c.polygon([(tx + 24 * math.cos(ang), ty + 24 * math.sin(ang)),
               (tx - 24 * math.cos(ang), ty - 24 * math.sin(ang)),
               (tx + 34 * math.sin(ang), ty - 34 * math.cos(ang))], ink)
    # flatten to exactly two colours
    for row in c.px:
        for p in row:
            if p[3] >= 128 and (p[0] + p[1] + p[2]) < 600:
                p[:] = [ink[0], ink[1], ink[2], 255]
            else:
                p[:] = [0, 0, 0, 0]
    return c


def icon_fixed():
    c = Canvas(32, 32)
    draw_drive(c, 2, 9, 26, 14)
    return c


def icon_cdrom():
    c = Canvas(32, 32)
    c.ellipse(16.8, 16.8, 14, 14, (0, 0, 0), alpha=0.2)
    c.ellipse(16, 16, 14, 14, (150, 160, 175))
    c.ellipse(16, 16, 13, 13, lambda x, y: (200 + 40 * math.sin((x + y) / 6.0), 215, 240 - 30 * math.cos(x / 5.0)))
    c.ellipse(16, 16, 4.5, 4.5, (150, 160, 175))
    c.ellipse(16, 16, 3, 3, (255, 255, 255), alpha=1.0)
    c.ring(16, 16, 11, 9.5, (255, 255, 255), 200, 250, alpha=0.8)
    return c


def icon_remote():
    c = Canvas(32, 32)
    draw_drive(c, 2, 3, 26, 14)
    c.rect(14.5, 17, 17.5, 25, (80, 90, 110))
    c.rect(4, 24, 28, 27, (80, 90, 110), r=1.5)
    for x in (6, 16, 26):
        c.rect(x - 3, 23, x + 3, 29, (60, 130, 210), r=1.5)
    return c


def icon_removable():
    c = Canvas(32, 32)
    # a USB stick lying diagonally
    def stick(x, y):
        return (x, y)
    c.polygon([(6, 22), (20, 8), (27, 15), (13, 29)], (0, 0, 0), alpha=0.2)
    c.polygon([(4, 20), (18, 6), (25, 13), (11, 27)], (50, 110, 200))
    c.polygon([(6, 20), (18, 8), (23, 13), (11, 25)], vgrad((90, 150, 235), (40, 90, 180), 6, 27))
    c.polygon([(18, 6), (23, 1), (30, 8), (25, 13)], SILVER_DARK)
    c.polygon([(19.5, 6), (23, 2.5), (28.5, 8), (25, 11.5)], SILVER)
    c.ellipse(10, 20, 1.6, 1.6, GREEN)
    return c


def icon_desktop():
    c = Canvas(64, 64)
    c.rect(6, 8, 60, 48, (0, 0, 0), r=4, alpha=0.2)
    c.rect(4, 6, 58, 46, (60, 66, 80), r=4)
    c.rect(8, 10, 54, 42, vgrad((90, 150, 235), (170, 205, 250), 10, 42))
    c.rect(12, 14, 20, 21, (255, 255, 255), r=1)
    c.rect(12, 25, 20, 32, (255, 220, 110), r=1)
    c.rect(26, 48, 36, 54, (90, 96, 110))
    c.rect(18, 54, 44, 58, (60, 66, 80), r=2)
    return c


def icon_image_file():
    c = Canvas(32, 32)
    draw_document(c, 5, 2, 20, 27, lines=False)
    c.ellipse(15, 17, 7.5, 7.5, (150, 160, 175))
    c.ellipse(15, 17, 6.5, 6.5, (205, 215, 235))
    c.ellipse(15, 17, 2, 2, (120, 130, 150))
    return c


def source_picture():
    c = Canvas(170, 400)
    side_background(c)
    draw_drive(c, 18, 170, 134, 54)
    # a magnifying glass looking over the drive
    c.ring(100, 150, 36, 28, (60, 66, 80))
    c.ellipse(100, 150, 28, 28, (255, 255, 255), alpha=0.35)
    c.line(124, 176, 150, 204, 10, (60, 66, 80))
    return c


def destination_picture():
    c = Canvas(170, 400)
    side_background(c)
    c.rect(24, 170, 148, 260, (0, 0, 0), r=6, alpha=0.2)
    c.rect(20, 150, 80, 175, (230, 170, 60), r=6)
    c.rect(20, 164, 146, 256, vgrad((255, 214, 110), (235, 170, 50), 164, 256), r=6)
    c.rect(62, 92, 108, 150, GREEN, r=3)
    c.polygon([(44, 140), (126, 140), (85, 196)], GREEN)
    return c


def select_files_picture():
    c = Canvas(170, 400)
    side_background(c)
    for i in range(3):
        y = 110 + 70 * i
        draw_document(c, 30, y, 44, 56)
        c.rect(92, y + 14, 138, y + 42, (255, 255, 255), r=5, alpha=0.9)
        c.line(100, y + 28, 110, y + 37, 5, GREEN)
        c.line(110, y + 37, 130, y + 18, 5, GREEN)
    return c


# --- the file list's state marks: a shape of its own for each state, so that
# no state is told by its colour alone ---------------------------------------
STATE_SIZE = 16


def state_mark(draw):
    def make():
        c = Canvas(STATE_SIZE, STATE_SIZE)
        draw(c)
        return c
    return make


def mark_excellent(c):
    """A green disc with a white tick: every cluster is still free."""
    c.ellipse(8, 8, 7.3, 7.3, (40, 150, 40))
    c.line(4.3, 8.4, 7.0, 11.2, 2.2, (255, 255, 255))
    c.line(7.0, 11.2, 11.8, 4.8, 2.2, (255, 255, 255))


def mark_partly(c):
    """An orange ring, its left half filled: some of the file is gone."""
    c.ring(8, 8, 7.3, 5.3, (225, 120, 0))
    c.ring(8, 8, 7.3, 0, (225, 120, 0), a0=90, a1=270)


def mark_overwritten(c):
    """A red disc with a white cross: the file's clusters hold other data."""
    c.ellipse(8, 8, 7.3, 7.3, (200, 30, 30))
    c.line(5, 5, 11, 11, 2.2, (255, 255, 255))
    c.line(11, 5, 5, 11, 2.2, (255, 255, 255))


def mark_damaged(c):
    """A red triangle with a white bar: the record itself is known to be wrong."""
    c.polygon([(8, 0.8), (15.4, 14.6), (0.6, 14.6)], (200, 30, 30))
    c.line(8, 5.5, 8, 9.8, 2.0, (255, 255, 255))
    c.ellipse(8, 12.3, 1.1, 1.1, (255, 255, 255))


def mark_unknown(c):
    """A grey ring: nothing tells how much is left."""
    c.ring(8, 8, 7.3, 4.8, (120, 120, 120))


PICTURES = {
    "wizard_bitmap": wizard_bitmap,
    "window_icon": window_icon,
    "drive_fixed": icon_fixed,
    "drive_cdrom": icon_cdrom,
    "drive_remote": icon_remote,
    "drive_removable": icon_removable,
    "drive_desktop": icon_desktop,
    "drive_image_file": icon_image_file,
    "page_source_drive": source_picture,
    "page_destination": destination_picture,
    "page_select_files": select_files_picture,
    "state_excellent": state_mark(mark_excellent),
    "state_partly": state_mark(mark_partly),
    "state_overwritten": state_mark(mark_overwritten),
    "state_damaged": state_mark(mark_damaged),
    "state_unknown": state_mark(mark_unknown),
}

if __name__ == "__main__":
    import sys
    wanted = sys.argv[1:] or list(PICTURES)  # names of pictures, or all of them
    for name in wanted:
        draw = PICTURES[name]
        write_xpm(draw(), name)
        print("wrote", name + ".xpm")
