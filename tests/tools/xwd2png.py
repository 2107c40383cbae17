#!/usr/bin/env python3
"""Writes the screen of an Xvfb started with -fbdir (an XWD image, 24-bit
TrueColor in 32-bit pixels) as a PNG file, with nothing but the standard
library. Usage: xwd2png.py DIR/Xvfb_screen0 OUT.png"""
import struct
import sys
import zlib


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    (header_size, _version, _format, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red, green, blue, _bits_rgb, _entries,
     ncolors) = struct.unpack('>20I', data[:80])
    if depth != 24 or bits_per_pixel != 32 or (red, green, blue) != (0xFF0000, 0xFF00, 0xFF):
        sys.exit('not a 24-bit TrueColor screen')
    start = header_size + 12 * ncolors
    order = '<I' if byte_order == 0 else '>I'
    rows = bytearray()
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
        rows.append(0)  # no filter
        for (pixel,) in struct.iter_unpack(order, line):
            rows += bytes(((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
           chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))
    with open(sys.argv[2], 'wb') as f:
        f.write(png)
    return 0


if __name__ == '__main__':
    sys.exit(main())
