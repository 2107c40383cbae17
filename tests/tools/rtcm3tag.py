#!/usr/bin/env python3
"""Writes FILE.tag, RTKLIB's time-tag file, so that str2str replays the RTCM 3
recording FILE at the pace of its own epochs (file://FILE::T, ::T::xN for N
times faster).

usage: rtcm3tag.py FILE ['YYYY-MM-DD HH:MM:SS']   (the time of the first epoch)

Each frame whose CRC holds gets one record: the milliseconds since the first
epoch (the latest epoch seen so far, GPS or GLONASS, so the ticks never go
back) and the file position after the frame."""
import calendar
import os
import struct
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtcm3frames import field, frames  # noqa: E402

WEEK_MS = 604800000
DAY_MS = 86400000


def epoch_ms(payload):
    """(system, epoch time in ms, wrap) of an observation message, else None."""
    msg = field(payload, 0, 12)
    if msg is None:
        return None
    if 1001 <= msg <= 1004:
        return 'gps', field(payload, 24, 30), WEEK_MS
    if 1009 <= msg <= 1012:
        return 'glo', field(payload, 24, 27), DAY_MS
    if 1081 <= msg <= 1087:  # GLONASS MSM: day of week, then ms of day
        return 'glo', field(payload, 27, 27), DAY_MS
    if 1071 <= msg <= 1137:  # other MSM: ms of week
        return 'gps', field(payload, 24, 30), WEEK_MS
    return None


def tag_records(data):
    first = {}
    tick = 0
    for start, end in frames(data):
        e = epoch_ms(data[start + 3:end - 3])
        if e and e[1] is not None:
            system, t, wrap = e
            first.setdefault(system, t)
            tick = max(tick, (t - first[system]) % wrap)
        yield tick, end


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    name = sys.argv[1]
    with open(name, 'rb') as f:
        data = f.read()
    start = calendar.timegm(time.strptime(sys.argv[2], '%Y-%m-%d %H:%M:%S')) if len(sys.argv) == 3 else 0
    with open(name + '.tag', 'wb') as out:
        out.write(b'TIMETAG RTKLIB 2.4.3'.ljust(60, b'\0'))
        out.write(struct.pack('<IId', 0, start, 0.0))  # tick of the start, its time, fraction
        for tick, pos in tag_records(data):
            out.write(struct.pack('<II', tick, pos))


if __name__ == '__main__':
    main()
