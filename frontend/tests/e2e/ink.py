"""Ink on a screenshot: a PNG read without an imaging library (8-bit
greyscale, RGB or RGBA, not interlaced: what cairo and chromium write), the
rows a glyph's ink covers within its column, how bright and how sharp a
region is, and the stripes or scan lines a background draws in it."""
import struct
import zlib


class Picture:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError(f"{path}: not a PNG file")
        pos, idat = 8, []
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (0, 2, 6) or interlace:
                    raise ValueError(f"{path}: PNG of depth {depth}, colour type {colour}, interlace {interlace} not read")
                self.channels = {0: 1, 2: 3, 6: 4}[colour]
            elif kind == b"IDAT":
                idat.append(body)
            pos += 12 + length
        raw = zlib.decompress(b"".join(idat))
        stride, bpp = self.width * self.channels, self.channels
        rows, prev, i = [], bytearray(stride), 0
        for _ in range(self.height):
            kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
            i += 1 + stride
            if kind == 1:
                for x in range(bpp, stride):
                    line[x] = (line[x] + line[x - bpp]) & 0xFF
            elif kind == 2:
                for x in range(stride):
                    line[x] = (line[x] + prev[x]) & 0xFF
            elif kind == 3:
                for x in range(stride):
                    left = line[x - bpp] if x >= bpp else 0
                    line[x] = (line[x] + ((left + prev[x]) >> 1)) & 0xFF
            elif kind == 4:
                for x in range(stride):
                    a = line[x - bpp] if x >= bpp else 0
                    b, c = prev[x], prev[x - bpp] if x >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            rows.append(bytes(line))
            prev = line
        self.rows = rows

    def pixel(self, x, y):
        row, c = self.rows[y], self.channels
        if c == 1:
            return (row[x], row[x], row[x])
        return tuple(row[x * c:x * c + 3])


def ink_rows(pic, column, rows, threshold=60):
    """The first and last row of `rows` (a range) holding ink in the pixel
    columns `column` (x0, x1): a pixel that differs from the band's most
    common colour by more than `threshold` (summed over the channels).
    None when the band is blank."""
    x0, x1 = max(0, int(column[0])), min(pic.width, int(column[1] + 0.999))
    y0, y1 = max(0, rows[0]), min(pic.height, rows[1])
    if x0 >= x1 or y0 >= y1:
        return None
    counts = {}
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = pic.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    ground = max(counts, key=counts.get)
    inked = [y for y in range(y0, y1)
             if any(sum(abs(a - b) for a, b in zip(pic.pixel(x, y), ground)) > threshold for x in range(x0, x1))]
    return (inked[0], inked[-1] + 1) if inked else None


def _bounds(pic, box):
    """The pixel range (x0, y0, x1, y1) of `box` (x, y, w, h) inside the picture."""
    x0, y0 = max(0, int(box[0])), max(0, int(box[1]))
    return x0, y0, min(pic.width, int(box[0] + box[2])), min(pic.height, int(box[1] + box[3]))


def brightness_and_detail(pic, box):
    """The mean brightness (0-255) of the pixels in `box` (x, y, w, h) and the
    mean difference between neighbours across and down: what a blur wears
    down and dimming lowers in proportion."""
    x0, y0, x1, y1 = _bounds(pic, box)
    luma = [[sum(pic.pixel(x, y)) / 3 for x in range(x0, x1)] for y in range(y0, y1)]
    cells = sum(len(r) for r in luma)
    steps = sum(abs(r[i + 1] - r[i]) for r in luma for i in range(len(r) - 1))
    steps += sum(abs(b[i] - a[i]) for a, b in zip(luma, luma[1:]) for i in range(len(a)))
    return sum(map(sum, luma)) / cells, steps / cells


def _near(a, b, tolerance):
    return sum(abs(x - y) for x, y in zip(a, b)) <= tolerance


def stripes(pic, box, tolerance=6):
    """Stripes of two colours in `box` (x, y, w, h), read along each row:
    the two commonest colours, the share of pixels near neither (a blurred or
    blended edge), and the lengths of the runs of one colour between two
    edges (a row's first and last runs are cut by the box and left out)."""
    x0, y0, x1, y1 = _bounds(pic, box)
    counts = {}
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = pic.pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    colours = sorted(counts, key=counts.get, reverse=True)[:2]
    stray, runs = 0, []
    for y in range(y0, y1):
        line = []
        for x in range(x0, x1):
            p = pic.pixel(x, y)
            line.append(next((i for i, c in enumerate(colours) if _near(p, c, tolerance)), None))
        stray += line.count(None)
        edges = [i for i in range(1, len(line)) if line[i] != line[i - 1]]
        runs += [b - a for a, b in zip(edges, edges[1:])]
    return {"colours": colours, "stray": stray / max(1, (x1 - x0) * (y1 - y0)), "runs": runs}


def scanlines(pic, box, band=32):
    """Thin light lines across `box` (x, y, w, h), one every few rows, read in
    bands `band` pixels wide: per band, the rows standing above their two
    neighbours by more than 3 levels (mean brightness over the band), and how
    far (the mean rise and the least)."""
    x0, y0, x1, y1 = _bounds(pic, box)
    out = []
    for bx in range(x0, x1 - band // 2, band):
        cols = range(bx, min(x1, bx + band))
        luma = [sum(sum(pic.pixel(x, y)) / 3 for x in cols) / len(cols) for y in range(y0, y1)]
        rise = [luma[i] - (luma[i - 1] + luma[i + 1]) / 2 for i in range(1, len(luma) - 1)]
        lines = [i + 1 + y0 for i, r in enumerate(rise) if r > 3]
        rises = [rise[i - 1 - y0] for i in lines] or [0]
        out.append({"x": bx, "lines": lines, "rise": sum(rises) / len(rises), "least": min(rises)})
    return out
