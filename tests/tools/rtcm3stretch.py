#!/usr/bin/env python3
"""Makes a long RTCM 3 recording out of a short one for the benchmarks: the
frames of IN, repeated until OUT spans HOURS, each copy's observation times
moved on by the span of IN plus one second.

usage: rtcm3stretch.py IN OUT HOURS

Moved: GPS times of 1001-1004 (ms of week), GLONASS times of 1009-1012 (ms of
day); every other frame (station data, ephemerides) is repeated as it is. The
CRC is made anew; bytes outside frames are left out."""
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtcm3frames import crc24q, field, frames, set_field  # noqa: E402

WEEK_MS = 604800000
DAY_MS = 86400000


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    source = [bytearray(data[s:e]) for s, e in frames(data)]
    # Fields are read from the whole frame here: the payload starts at byte 3.
    gps_times = [field(f[3:], 24, 30) for f in source if 1001 <= field(f[3:], 0, 12) <= 1004]
    span_ms = max(gps_times) - min(gps_times) + 1000
    copies = int(float(sys.argv[3]) * 3600000 / span_ms) + 1
    with open(sys.argv[2], 'wb') as out:
        for copy in range(copies):
            shift = copy * span_ms
            for frame in source:
                payload = frame[3:-3]
                msg = field(payload, 0, 12)
                if 1001 <= msg <= 1004:
                    set_field(payload, 24, 30, (field(payload, 24, 30) + shift) % WEEK_MS)
                elif 1009 <= msg <= 1012:
                    set_field(payload, 24, 27, (field(payload, 24, 27) + shift) % DAY_MS)
                head = frame[:3] + payload
                out.write(head + crc24q(head).to_bytes(3, 'big'))
    print('%d copies of %.0f s' % (copies, span_ms / 1000))


if __name__ == '__main__':
    main()
