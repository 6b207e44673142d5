#!/usr/bin/python3
"""Draws the program's icons and writes them as PNG files under data/icons/.

    /usr/bin/python3 tools/make_icons.py

- korvane-<N>.png: the application icon (a webcam on a dark tile) at the
  sizes of the hicolor theme; the install rules put them in place.
- tray-red.png, tray-yellow.png, tray-green.png: the three states of the
  notification icon (ImageR, ImageJ, ImageV), built into the desktop
  program as resources.

The files are committed; the build does not run this script. Needs Pillow
(Debian: python3-pil). Each picture is drawn four times larger and scaled
down, which smooths its edges.
"""

import os

from PIL import Image, ImageDraw

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(REPO, "data", "icons")
SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
SS = 4  # supersampling factor


def disc(d, cx, cy, r, fill, outline=None, width=0):
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=fill, outline=outline, width=width)


def webcam(d, s, body, ring, lens, shine):
    """A round webcam on a small stand, filling a box of side s."""
    cx, cy = s * 0.5, s * 0.44
    # stand
    d.polygon([(cx - s * 0.10, cy + s * 0.30), (cx + s * 0.10, cy + s * 0.30),
               (cx + s * 0.22, s * 0.92), (cx - s * 0.22, s * 0.92)], fill=ring)
    d.rounded_rectangle([cx - s * 0.30, s * 0.86, cx + s * 0.30, s * 0.96], radius=s * 0.04, fill=ring)
    disc(d, cx, cy, s * 0.38, body, outline=ring, width=max(1, int(s * 0.05)))
    disc(d, cx, cy, s * 0.22, ring)
    disc(d, cx, cy, s * 0.15, lens)
    disc(d, cx - s * 0.06, cy - s * 0.06, s * 0.05, shine)


def app_icon(size):
    s = size * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([0, 0, s - 1, s - 1], radius=s * 0.18, fill=(38, 50, 72, 255))
    inner = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    webcam(ImageDraw.Draw(inner), s, (236, 240, 245, 255), (20, 26, 38, 255), (52, 132, 228, 255),
           (255, 255, 255, 255))
    inner = inner.resize((int(s * 0.84), int(s * 0.84)), Image.LANCZOS)
    img.alpha_composite(inner, (int(s * 0.08), int(s * 0.09)))
    return img.resize((size, size), Image.LANCZOS)


def tray_icon(colour, size=64):
    """The webcam in the colour of the state, legible at 16 pixels."""
    s = size * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    webcam(ImageDraw.Draw(img), s, colour, (24, 24, 24, 255), (40, 40, 40, 255), (255, 255, 255, 255))
    return img.resize((size, size), Image.LANCZOS)


def main():
    os.makedirs(OUT, exist_ok=True)
    for size in SIZES:
        app_icon(size).save(os.path.join(OUT, "korvane-%d.png" % size), optimize=True)
    for name, colour in (("red", (226, 40, 40, 255)), ("yellow", (250, 200, 20, 255)),
                         ("green", (40, 190, 60, 255))):
        tray_icon(colour).save(os.path.join(OUT, "tray-%s.png" % name), optimize=True)


if __name__ == "__main__":
    main()
