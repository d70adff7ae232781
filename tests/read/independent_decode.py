#!/usr/bin/python3
"""Reads PNG files with decoders that owe nothing to libpng, for the open-path tests.

For each file named, prints one line: the file's name; which of pypng and Pillow refuse the file
("-" when neither does; pypng's warnings count as refusals, and so does a decode that gives more
or fewer rows than the header says); then "rows" and the image's rows as the host holds them (hex,
one field a row) from pypng's decode of the chunks that carry pixels (IHDR, PLTE of a palette
image, tRNS, IDAT, IEND), or "norows" when pypng cannot decode even those (rows that the image data holds after the
image's last are left out there, not in the refusals).

Host rows: palette images expanded to 8-bit RGB, with alpha when tRNS is present; 16-bit samples
mapped to 0..32768 and stored little-endian; 1-, 2- and 4-bit samples packed as in the file.
"""
import io
import os
import struct
import sys
import warnings
import zlib

import png
from PIL import Image

PIXEL_CHUNKS = {b"IHDR", b"tRNS", b"IDAT", b"IEND"}


def chunks(data):
    at = 8
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        yield data[at + 4:at + 8], data[at:at + 12 + length]
        at += 12 + length


def pixel_chunks_only(data):
    palette = len(data) > 25 and data[25] == 3
    kept = [whole for kind, whole in chunks(data) if kind in PIXEL_CHUNKS or (palette and kind == b"PLTE")]
    return data[:8] + b"".join(kept)


def host16(value):
    host = value // 2 if value < 32767 else (value - 1) // 2 + 1
    return struct.pack("<H", host)


def host_row(values, depth):
    if depth == 16:
        return b"".join(host16(v) for v in values)
    if depth == 8:
        return bytes(values)
    out = bytearray()
    per_byte = 8 // depth
    for start in range(0, len(values), per_byte):
        byte = 0
        for i, v in enumerate(values[start:start + per_byte]):
            byte |= v << (8 - depth * (i + 1))
        out.append(byte)
    return bytes(out)


def pypng_rows(data, whole=True):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        reader = png.Reader(bytes=data)
        palette = len(data) > 25 and data[25] == 3
        width, height, rows, info = reader.asDirect() if palette else reader.read()
        rows = [host_row(list(row), info["bitdepth"]) for row in rows]
    if len(rows) < height or (whole and len(rows) > height):
        raise ValueError("%d rows where the header says %d" % (len(rows), height))
    return rows[:height]


def pillow_reads(data):
    with Image.open(io.BytesIO(data)) as image:
        image.load()


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        refused = []
        try:
            pypng_rows(data)
        except Exception:
            refused.append("pypng")
        try:
            pillow_reads(data)
        except Exception:
            refused.append("Pillow")
        try:
            rows = "rows " + " ".join(row.hex() for row in pypng_rows(pixel_chunks_only(data), whole=False))
        except Exception:
            rows = "norows"
        print(os.path.basename(path), ",".join(refused) or "-", rows)


if __name__ == "__main__":
    main(sys.argv[1:])
