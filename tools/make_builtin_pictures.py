#!/usr/bin/python3
"""Draws the pictures the web server has built in and writes them as C++ data.

The server answers a fixed set of picture names (counter digits, folder-page
icons, menu graphics of the generated site, "webcam closed" placeholders) from
memory; they never exist as files in the served tree. This script draws them
and writes src/server/builtin_pictures_data.cpp, which is committed. The build
does not run it.

    /usr/bin/python3 tools/make_builtin_pictures.py [--preview DIR]

Needs Pillow (Debian: python3-pil) and the DejaVu fonts (fonts-dejavu-core).
With --preview, every picture is also decoded again and saved as a PNG in DIR
(small ones scaled up 8 times) for a look.

The GIFs are written by the encoder below rather than by Pillow, because the
counter digits must be GIF87a and the others GIF89a, the spacer with a
transparent colour; Pillow picks the version by itself.
"""

import argparse
import io
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(REPO, "src", "server", "builtin_pictures_data.cpp")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


# --------------------------------------------------------------------------
# GIF writer


class Indexed:
    """A palette picture: `pixels` holds one palette index per pixel."""

    def __init__(self, width, height, palette, pixels, transparent=None):
        assert len(pixels) == width * height
        assert 1 <= len(palette) <= 256
        assert max(pixels) < len(palette)
        self.width = width
        self.height = height
        self.palette = list(palette)
        self.pixels = bytes(pixels)
        self.transparent = transparent


def lzw_compress(pixels, min_code_size):
    """GIF flavour of LZW: variable code width, LSB-first packing."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    state = {"buf": 0, "bits": 0}

    def emit(code, width):
        state["buf"] |= code << state["bits"]
        state["bits"] += width
        while state["bits"] >= 8:
            out.append(state["buf"] & 0xFF)
            state["buf"] >>= 8
            state["bits"] -= 8

    width = min_code_size + 1
    table = {}
    next_code = end + 1
    emit(clear, width)
    prefix = pixels[0]
    for px in pixels[1:]:
        key = (prefix << 8) | px
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            # The decoder widens its codes once the entry numbered 2^width
            # exists, one code later than the encoder adds it.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table.clear()
            next_code = end + 1
            width = min_code_size + 1
        prefix = px
    emit(prefix, width)
    emit(end, width)
    if state["bits"]:
        out.append(state["buf"] & 0xFF)
    return bytes(out)


def encode_gif(pic, version):
    assert version in ("87a", "89a")
    assert pic.transparent is None or version == "89a"
    bits = max(1, (len(pic.palette) - 1).bit_length())
    table_size = 1 << bits
    palette = pic.palette + [(0, 0, 0)] * (table_size - len(pic.palette))

    out = bytearray(b"GIF" + version.encode("ascii"))
    out += pic.width.to_bytes(2, "little") + pic.height.to_bytes(2, "little")
    # Global colour table present, 8-bit colour resolution, table size.
    out += bytes([0x80 | (7 << 4) | (bits - 1), 0, 0])
    for r, g, b in palette:
        out += bytes([r, g, b])
    if pic.transparent is not None:
        out += bytes([0x21, 0xF9, 4, 0x01, 0, 0, pic.transparent, 0])
    out += b"\x2c" + bytes(4)
    out += pic.width.to_bytes(2, "little") + pic.height.to_bytes(2, "little")
    out += b"\x00"
    min_code_size = max(2, bits)
    out.append(min_code_size)
    data = lzw_compress(pic.pixels, min_code_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    gif = bytes(out)
    # Read it back: a fault in the encoder must not reach the program.
    check = Image.open(io.BytesIO(gif))
    assert check.size == (pic.width, pic.height)
    assert check.tobytes() == pic.pixels, "GIF round trip differs"
    return gif


def indexed_from_rgb(img, colors, dither=False):
    """Reduces an RGB Pillow picture to at most `colors` palette entries."""
    img = img.convert("RGB")
    unique = img.getcolors(maxcolors=256)
    if unique is not None and len(unique) <= colors:
        palette = sorted(c for _, c in unique)
        index = {c: i for i, c in enumerate(palette)}
        pixels = bytes(index[c] for c in img.getdata())
        return Indexed(img.width, img.height, palette, pixels)
    q = img.quantize(colors=colors, method=Image.Quantize.MEDIANCUT,
                     dither=Image.Dither.FLOYDSTEINBERG if dither
                     else Image.Dither.NONE)
    pixels = q.tobytes()
    used = max(pixels) + 1
    flat = q.getpalette()[:used * 3]
    palette = [tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)]
    return Indexed(img.width, img.height, palette, pixels)


def indexed_from_art(rows, colours):
    """A picture drawn as text: one character per pixel, `colours` maps each
    character to an (r, g, b) triple, or to None for the transparent one."""
    height = len(rows)
    width = len(rows[0])
    assert all(len(r) == width for r in rows), rows
    keys = sorted(colours, key=lambda k: (colours[k] is not None, k))
    transparent = 0 if colours[keys[0]] is None else None
    palette = [colours[k] or (255, 255, 255) for k in keys]
    index = {k: i for i, k in enumerate(keys)}
    pixels = bytes(index[ch] for row in rows for ch in row)
    return Indexed(width, height, palette, pixels, transparent)


def smooth(draw_fn, width, height, scale, background):
    """Draws at `scale` times the size, then reduces: soft edges."""
    big = Image.new("RGB", (width * scale, height * scale), background)
    draw_fn(ImageDraw.Draw(big), scale)
    return big.resize((width, height), Image.Resampling.LANCZOS)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


# --------------------------------------------------------------------------
# The pictures


def counter_digits():
    """Ten 16 x 21 tiles in the style of a mechanical counter: light digits
    on a dark drum with a thin rim."""
    w, h = 16, 21
    font = ImageFont.truetype(FONT, 17)
    strip = Image.new("RGB", (w * 10, h))
    d = ImageDraw.Draw(strip)
    rim = (96, 96, 96)
    for n in range(10):
        x0 = n * w
        for y in range(h):
            # Darker at the top and bottom edges, as on a rolling drum.
            t = abs(y - (h - 1) / 2) / ((h - 1) / 2)
            d.line([(x0, y), (x0 + w - 1, y)], fill=mix((44, 44, 44), (8, 8, 8), t * t))
        d.rectangle([x0, 0, x0 + w - 1, h - 1], outline=rim)
        text = str(n)
        left, top, right, bottom = d.textbbox((0, 0), text, font=font)
        tx = x0 + (w - (right - left)) / 2 - left
        ty = (h - (bottom - top)) / 2 - top
        d.text((round(tx), round(ty)), text, font=font, fill=(250, 250, 240))
    tiles = []
    shared = indexed_from_rgb(strip, 32)
    for n in range(10):
        pixels = bytearray()
        for y in range(h):
            start = y * w * 10 + n * w
            pixels += shared.pixels[start:start + w]
        tiles.append(Indexed(w, h, shared.palette, pixels))
    return tiles


def spacer():
    return Indexed(1, 1, [(255, 255, 255), (0, 0, 0)], [0], transparent=0)


FOLDER = [
    ".......................",
    "..kkkkkkk..............",
    ".kLLLLLLLk.............",
    "kLyyyyyyyykkkkkkkkkkkk.",
    "kLyyyyyyyyyyyyyyyyyyyyk",
    "kLyyyyyyyyyyyyyyyyyyyyk",
    "kykkkkkkkkkkkkkkkkkkkkk",
    "kykWWWWWWWWWWWWWWWWWWWk",
    "kykLLLLLLLLLLLLLLLLLLLk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyyyyyyyyok",
    "kkkoooooooooooooooooook",
    ".kkkkkkkkkkkkkkkkkkkkkk",
    ".......................",
]

FOLDER_COLOURS = {
    ".": None,
    "k": (122, 88, 14),
    "W": (255, 248, 214),
    "L": (255, 226, 128),
    "y": (246, 196, 66),
    "o": (214, 160, 40),
}

SHEET = [
    "..kkkkkkkkk.....",
    "..kWWWWWWWkk....",
    "..kWWWWWWWkgk...",
    "..kWWWWWWWkWgk..",
    "..kWbbbbWWkkkkk.",
    "..kWWWWWWWWWWWk.",
    "..kWbbbbbbbbbWk.",
    "..kWWWWWWWWWWWk.",
    "..kWbbbbbbbbbWk.",
    "..kWWWWWWWWWWWk.",
    "..kWbbbbbbbbbWk.",
    "..kWWWWWWWWWWWk.",
    "..kWbbbbbbWWWWk.",
    "..kWWWWWWWWWWgk.",
    "..kkkkkkkkkkkkk.",
]

SHEET_COLOURS = {
    ".": None,
    "k": (90, 90, 110),
    "W": (255, 255, 255),
    "g": (200, 204, 216),
    "b": (150, 170, 210),
}


def refresh_button():
    """An 18 x 19 button: a rounded light face with a circular green arrow."""
    w, h = 18, 19

    def draw(d, s):
        d.rounded_rectangle([0, 0, w * s - 1, h * s - 1], radius=4 * s,
                            fill=(120, 120, 120))
        d.rounded_rectangle([s, s, w * s - 1 - s, h * s - 1 - s], radius=3 * s,
                            fill=(246, 246, 246))
        d.rounded_rectangle([s, (h // 2) * s, w * s - 1 - s, h * s - 1 - s],
                            radius=3 * s, fill=(226, 226, 226))
        cx, cy = w * s / 2, h * s / 2 + 0.3 * s
        r = 5.6 * s
        thick = round(2.2 * s)
        green = (28, 140, 40)
        # Angles in Pillow grow clockwise from 3 o'clock; the gap sits at the
        # top right where the arrow head points into it.
        d.arc([cx - r, cy - r, cx + r, cy + r], start=-30, end=270,
              fill=green, width=thick)
        a = math.radians(-30)
        ex, ey = cx + (r - thick / 2) * math.cos(a), cy + (r - thick / 2) * math.sin(a)
        # Head: a triangle pointing along the circle, against the clock.
        tangent = (math.sin(a), -math.cos(a))
        normal = (math.cos(a), math.sin(a))
        size = 3.4 * s
        tip = (ex + tangent[0] * size * 1.1, ey + tangent[1] * size * 1.1)
        b1 = (ex + normal[0] * size, ey + normal[1] * size)
        b2 = (ex - normal[0] * size, ey - normal[1] * size)
        d.polygon([tip, b1, b2], fill=green)

    face = indexed_from_rgb(smooth(draw, w, h, 8, (255, 255, 255)), 63)

    # Outside the rounded outline the button is transparent, so that it sits
    # cleanly on the coloured title bar of folder pages.
    def outline(d, s):
        d.rounded_rectangle([0, 0, w * s - 1, h * s - 1], radius=4 * s,
                            fill=(255, 255, 255))

    cover = smooth(outline, w, h, 8, (0, 0, 0)).convert("L").tobytes()
    pixels = bytes(0 if c < 128 else i + 1 for i, c in zip(face.pixels, cover))
    return Indexed(w, h, [(255, 255, 255)] + face.palette, pixels, transparent=0)


def left_menu_strip():
    """1286 x 6, tiled down the page: a band under the left menu, a soft edge,
    then the page colour (#CDEDCD) for the rest."""
    w, h = 1286, 6
    page = (0xCD, 0xED, 0xCD)
    band_left = (150, 206, 150)
    band_right = (178, 224, 178)
    edge = (98, 160, 98)
    band_end = 190
    img = Image.new("RGB", (w, h), page)
    d = ImageDraw.Draw(img)
    for x in range(band_end):
        c = mix(band_left, band_right, x / (band_end - 1))
        d.line([(x, 0), (x, h - 1)], fill=c)
        # A faint line every 6 pixels gives the band a fine texture.
        d.point((x, h - 1), fill=mix(c, edge, 0.18))
    d.line([(band_end, 0), (band_end, h - 1)], fill=edge)
    d.line([(band_end + 1, 0), (band_end + 1, h - 1)], fill=(232, 248, 232))
    for i in range(8):
        x = band_end + 2 + i
        d.line([(x, 0), (x, h - 1)], fill=mix((170, 212, 170), page, (i + 1) / 9))
    return indexed_from_rgb(img, 256)


def draw_camera(d, cx, cy, size, body, lens_ring, glass, closed=False, lid=None):
    """A stylised webcam: a round head on a short neck and a foot. `size` is
    the head's radius. With `closed`, a lid covers the lens like a shut eye."""
    r = size
    foot_w, foot_h = r * 1.5, r * 0.28
    neck_w = r * 0.34
    d.rectangle([cx - neck_w / 2, cy + r * 0.8, cx + neck_w / 2, cy + r * 1.45],
                fill=mix(body, (0, 0, 0), 0.25))
    d.rounded_rectangle([cx - foot_w / 2, cy + r * 1.38, cx + foot_w / 2,
                         cy + r * 1.38 + foot_h], radius=foot_h / 2,
                        fill=mix(body, (0, 0, 0), 0.15))
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=body)
    # A light crescent on the upper left gives the head some volume.
    d.chord([cx - r * 0.92, cy - r * 0.92, cx + r * 0.8, cy + r * 0.8],
            start=160, end=290, fill=mix(body, (255, 255, 255), 0.35))
    d.ellipse([cx - r * 0.86, cy - r * 0.86, cx + r * 0.86, cy + r * 0.86],
              fill=body)
    lr = r * 0.58
    d.ellipse([cx - lr, cy - lr, cx + lr, cy + lr], fill=lens_ring)
    gr = r * 0.44
    if not closed:
        d.ellipse([cx - gr, cy - gr, cx + gr, cy + gr], fill=glass)
        hr = gr * 0.3
        d.ellipse([cx - gr * 0.45 - hr, cy - gr * 0.45 - hr,
                   cx - gr * 0.45 + hr, cy - gr * 0.45 + hr],
                  fill=mix(glass, (255, 255, 255), 0.6))
        return
    # Closed: the lens is covered by a lid with the line of a shut eye and
    # its lashes.
    d.ellipse([cx - gr, cy - gr, cx + gr, cy + gr], fill=lid)
    line = mix(lid, (0, 0, 0), 0.65)
    lw = max(1, round(gr * 0.14))
    box = [cx - gr * 0.8, cy - gr * 0.95, cx + gr * 0.8, cy + gr * 0.45]
    d.arc(box, start=20, end=160, fill=line, width=lw)
    ry = (box[3] - box[1]) / 2
    rx = (box[2] - box[0]) / 2
    ecx, ecy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    for deg in (45, 70, 90, 110, 135):
        a = math.radians(deg)
        x = ecx + rx * math.cos(a)
        y = ecy + ry * math.sin(a)
        d.line([(x, y), (x + math.cos(a) * gr * 0.28, y + math.sin(a) * gr * 0.28)],
               fill=line, width=lw)


def webcam_closed(width, height):
    """The placeholder sent when no live image can be had: a closed webcam
    on a calm dark background."""

    def draw(d, s):
        top, bottom = (70, 78, 92), (28, 32, 40)
        for y in range(height * s):
            d.line([(0, y), (width * s, y)], fill=mix(top, bottom, y / (height * s)))
        W, H = width * s, height * s
        draw_camera(d, W / 2, H * 0.42, H * 0.27, body=(214, 218, 224),
                    lens_ring=(60, 64, 72), glass=(40, 80, 140), closed=True,
                    lid=(176, 182, 192))
        # The status light is off: a dull red dot above the lens.
        r = H * 0.018
        lx, ly = W / 2, H * 0.42 - H * 0.27 * 0.73
        d.ellipse([lx - r, ly - r, lx + r, ly + r], fill=(110, 40, 40))

    img = smooth(draw, width, height, 4, (0, 0, 0))
    out = io.BytesIO()
    img.save(out, "JPEG", quality=88, subsampling=0, optimize=True)
    return out.getvalue()


def top_menu_banner():
    """620 x 110: a soft teal-to-green gradient with light waves, a few
    out-of-focus discs and a stylised camera at the right."""
    w, h = 620, 110

    def draw(d, s):
        W, H = w * s, h * s
        left, right = (70, 160, 170), (150, 214, 160)
        for x in range(W):
            d.line([(x, 0), (x, H)], fill=mix(left, right, x / W))
        # Two light waves along the bottom.
        for k, (amp, base, alpha) in enumerate(((9, 0.80, 0.22), (7, 0.88, 0.32))):
            pts = [(x, H * base + amp * s * math.sin(x / (W / (2.2 + k)) * 2 * math.pi + k))
                   for x in range(0, W + s, s)]
            pts += [(W, H), (0, H)]
            base_col = mix(mix(left, right, 0.5), (255, 255, 255), alpha)
            d.polygon(pts, fill=base_col)
        # Soft discs, like lights out of focus.
        for fx, fy, fr, a in ((0.05, 0.30, 16, 0.18), (0.12, 0.62, 9, 0.14),
                              (0.30, 0.20, 12, 0.12), (0.72, 0.25, 10, 0.12),
                              (0.80, 0.70, 7, 0.16)):
            cx, cy, r = fx * W, fy * H, fr * s
            under = mix(left, right, fx)
            d.ellipse([cx - r, cy - r, cx + r, cy + r],
                      fill=mix(under, (255, 255, 255), a))
        draw_camera(d, W * 0.87, H * 0.40, H * 0.25, body=(245, 247, 250),
                    lens_ring=(52, 60, 72), glass=(30, 92, 150))

    img = smooth(draw, w, h, 3, (0, 0, 0))
    return indexed_from_rgb(img, 256, dither=True)


# --------------------------------------------------------------------------
# Output


def build():
    pictures = []
    for n, tile in enumerate(counter_digits()):
        pictures.append((f"vyx_{n}.gif", encode_gif(tile, "87a")))
    pictures.append(("vyx_10.gif", encode_gif(spacer(), "89a")))
    pictures.append(("vyx_folder.gif",
                     encode_gif(indexed_from_art(FOLDER, FOLDER_COLOURS), "89a")))
    pictures.append(("vyx_feuille.gif",
                     encode_gif(indexed_from_art(SHEET, SHEET_COLOURS), "89a")))
    pictures.append(("vyx_refresh.gif", encode_gif(refresh_button(), "89a")))
    pictures.append(("vyx_webcam_closed_H120_W160.jpg", webcam_closed(160, 120)))
    pictures.append(("vyx_webcam_closed_H240_W320.jpg", webcam_closed(320, 240)))
    pictures.append(("vyx_fond_menu_gauche.gif",
                     encode_gif(left_menu_strip(), "89a")))
    pictures.append(("vyx_img_menu_haut.gif", encode_gif(top_menu_banner(), "89a")))
    return pictures


def c_identifier(name):
    return "k_" + "".join(c if c.isalnum() else "_" for c in name)


def write_cpp(pictures, path):
    lines = [
        "// Generated by tools/make_builtin_pictures.py: change the script and run",
        "// it again rather than editing this file.",
        "",
        '#include "server/builtin_pictures.h"',
        "",
        "namespace korvane::server {",
        "",
        "namespace {",
        "",
    ]
    for name, data in pictures:
        lines.append(f"// {name}, {len(data)} bytes")
        lines.append(f"constexpr unsigned char {c_identifier(name)}[] = {{")
        for i in range(0, len(data), 16):
            lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
        lines.append("};")
        lines.append("")
    lines.append("constexpr BuiltinPicture k_pictures[] = {")
    for name, _ in pictures:
        ident = c_identifier(name)
        lines.append(f'    {{"{name}", {ident}, sizeof {ident}}},')
    lines += [
        "};",
        "",
        "} // namespace",
        "",
        "std::span<const BuiltinPicture> builtin_pictures()",
        "{",
        "    return k_pictures;",
        "}",
        "",
        "} // namespace korvane::server",
        "",
    ]
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))


def write_previews(pictures, folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in pictures:
        img = Image.open(io.BytesIO(data))
        img.load()
        img = img.convert("RGBA")
        if img.width <= 64 and img.height <= 64:
            img = img.resize((img.width * 8, img.height * 8), Image.Resampling.NEAREST)
        img.save(os.path.join(folder, os.path.splitext(name)[0] + ".png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR",
                        help="also save every picture as a PNG in DIR")
    parser.add_argument("--output", default=OUTPUT, help="C++ file to write")
    args = parser.parse_args()
    if not os.path.exists(FONT):
        sys.exit(f"missing font {FONT} (Debian: fonts-dejavu-core)")
    pictures = build()
    write_cpp(pictures, args.output)
    total = sum(len(d) for _, d in pictures)
    for name, data in pictures:
        print(f"{len(data):8d}  {name}")
    print(f"{total:8d}  in all -> {os.path.relpath(args.output, REPO)}")
    if args.preview:
        write_previews(pictures, args.preview)


if __name__ == "__main__":
    main()
