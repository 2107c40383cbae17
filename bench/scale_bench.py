#!/usr/bin/env python3
"""Many streams on one machine: a loopback NTRIP 1 caster serving N synthetic
1 Hz RTCM 3 streams (GPS 1004 + GLONASS 1012, an occasional 1005 and 1019,
current epochs), an `orv -nw` run against it, and a client on the
unsynchronized port. Prints per N: CPU seconds of orv per stream-hour, peak
resident memory, the share of sent observations found in the output file,
and the latency from the caster's send to arrival on the unsynchronized
port (p50, p99).

Usage: scale_bench.py --orv build/orv [--streams 10,100,1000] [--seconds 60]
                      [--misbehave 0.01]
Loopback only; every wait is bounded; every process it starts is stopped.
"""
import argparse
import asyncio
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

GPS_EPOCH = 315964800  # 1980-01-06 in Unix seconds
LEAP = 18              # GPS - UTC today
GPS_SATS = 12
GLO_SATS = 8


# --- RTCM 3 framing -------------------------------------------------------
def crc24q(data):
    crc = 0
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


class Bits:
    def __init__(self):
        self.value = 0
        self.n = 0

    def put(self, v, width):
        self.value = (self.value << width) | (v & ((1 << width) - 1))
        self.n += width

    def payload(self):
        pad = (-self.n) % 8
        v = self.value << pad
        return v.to_bytes((self.n + pad) // 8, "big")


def frame(payload):
    head = bytes([0xD3, (len(payload) >> 8) & 3, len(payload) & 0xFF]) + payload
    return head + crc24q(head).to_bytes(3, "big")


def msg1004(tow_ms, sync):
    b = Bits()
    b.put(1004, 12); b.put(1, 12); b.put(tow_ms, 30); b.put(sync, 1)
    b.put(GPS_SATS, 5); b.put(0, 1); b.put(0, 3)
    for i in range(GPS_SATS):
        b.put(i + 1, 6); b.put(0, 1)
        b.put(100000 + 37 * i + tow_ms // 1000 % 1000, 24)  # 0.02 m
        b.put(1000 + i, 20); b.put(100, 7); b.put(70 + i, 8); b.put(180, 8)
        b.put(0, 2); b.put(120, 14); b.put(1500 + i, 20); b.put(100, 7); b.put(160, 8)
    return frame(b.payload())


def msg1012(tod_ms, sync):
    b = Bits()
    b.put(1012, 12); b.put(1, 12); b.put(tod_ms, 27); b.put(sync, 1)
    b.put(GLO_SATS, 5); b.put(0, 1); b.put(0, 3)
    for i in range(GLO_SATS):
        b.put(i + 1, 6); b.put(0, 1); b.put(i % 13, 5)
        b.put(200000 + 41 * i, 25); b.put(900 + i, 20); b.put(100, 7); b.put(60 + i, 7); b.put(170, 8)
        b.put(0, 2); b.put(110, 14); b.put(1400 + i, 20); b.put(100, 7); b.put(150, 8)
    return frame(b.payload())


def msg1005():
    b = Bits()
    b.put(1005, 12); b.put(1, 12); b.put(0, 6); b.put(1, 1); b.put(1, 1); b.put(0, 1); b.put(0, 1)
    b.put(40000000000, 38); b.put(0, 1); b.put(0, 1); b.put(6000000000, 38); b.put(0, 2)
    b.put(49000000000, 38)
    return frame(b.payload())


def msg1019(prn, week):
    b = Bits()
    b.put(1019, 12); b.put(prn, 6); b.put(week % 1024, 10); b.put(2, 4); b.put(1, 2)
    b.put(0, 14); b.put(prn, 8); b.put(100, 16); b.put(0, 8); b.put(0, 16); b.put(1000, 22)
    b.put(prn, 10); b.put(0, 16); b.put(0, 16); b.put(0, 32); b.put(0, 16)
    b.put(40000000, 32); b.put(0, 16); b.put(2702000000, 32); b.put(100, 16)
    b.put(0, 16); b.put(0, 32); b.put(0, 16); b.put(660000000, 32); b.put(0, 16)
    b.put(0, 32); b.put(0, 24); b.put(0, 8); b.put(0, 6); b.put(0, 1); b.put(0, 1)
    return frame(b.payload())


def gps_now():
    t = time.time() + LEAP - GPS_EPOCH
    week = int(t // 604800)
    return week, t - week * 604800


# --- the caster -----------------------------------------------------------
class Caster:
    def __init__(self, mounts, misbehaving):
        self.mounts = mounts
        self.misbehaving = misbehaving
        self.writers = {}    # mount -> writer
        self.sent = {}       # (mount, epoch second) -> send time
        self.sent_obs = 0

    async def handle(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
        except Exception:
            writer.close()
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        mount = line[1][1:] if len(line) > 1 else ""
        if mount not in self.mounts:
            writer.write(b"SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n")
            await writer.drain()
            writer.close()
            return
        writer.write(b"ICY 200 OK\r\n")
        self.writers[mount] = writer
        try:
            await reader.read()  # until the client closes
        except Exception:
            pass
        self.writers.pop(mount, None)

    async def run(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            now = time.time()
            await asyncio.sleep(1.0 - (now % 1.0) + 0.001)  # just after each whole second
            week, sow = gps_now()
            sec = int(sow)
            tod_glo = ((sec - LEAP) % 86400 + 3 * 3600) % 86400
            frames = msg1004(sec * 1000, 1) + msg1012(tod_glo * 1000, 0)
            extra = b""
            if sec % 10 == 0:
                extra += msg1005()
            if sec % 60 == 0:
                extra += b"".join(msg1019(p, week) for p in range(1, GPS_SATS + 1))
            for mount, w in list(self.writers.items()):
                if mount in self.misbehaving:
                    kind = self.misbehaving[mount]
                    if kind == "garbage":
                        w.write(os.urandom(300))
                        continue
                    if kind == "stall" and sec % 30 < 20:
                        continue
                    if kind == "disconnect" and sec % 20 == 0:
                        w.close()
                        continue
                self.sent[(mount, sec)] = time.time()
                w.write(extra + frames)
                self.sent_obs += GPS_SATS + GLO_SATS
            await asyncio.gather(*(w.drain() for w in self.writers.values()), return_exceptions=True)


async def read_uport(port, arrivals, stop):
    for _ in range(100):
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            break
        except OSError:
            await asyncio.sleep(0.1)
    else:
        return
    buf = b""
    while not stop.is_set():
        try:
            data = await asyncio.wait_for(reader.read(1 << 16), 1.0)
        except asyncio.TimeoutError:
            continue
        if not data:
            break
        t = time.time()
        buf += data
        while True:
            i = buf.find(b"BEGOBS")
            if i < 0 or len(buf) < i + 6 + 136:
                break
            rec = buf[i + 6:i + 6 + 136]
            buf = buf[i + 6 + 136:]
            sta = rec[4:25].split(b"\0", 1)[0].decode("latin-1")
            secs = struct.unpack_from("<d", rec, 40)[0]
            arrivals.setdefault((sta, int(secs + 0.5)), t)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def proc_stats(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                rss = int(line.split()[1]) * 1024
    return cpu, rss


async def one_run(orv, n, seconds, misbehave_share):
    work = tempfile.mkdtemp(prefix=f"orv-scale-{n}-")
    caster_port, uport = free_port(), free_port()
    mounts = [f"M{i:04d}" for i in range(n)]
    rng = random.Random(n)
    bad = {m: rng.choice(["garbage", "stall", "disconnect"])
           for m in rng.sample(mounts, int(n * misbehave_share))}
    caster = Caster(set(mounts), bad)
    server = await asyncio.start_server(caster.handle, "127.0.0.1", caster_port, backlog=2048)
    out_file = os.path.join(work, "out.txt")
    entries = ", ".join(f"//u:p@127.0.0.1:{caster_port}/{m} RTCM_3 0 0 no 1" for m in mounts)
    with open(os.path.join(work, "orv.ini"), "w") as f:
        f.write("[General]\n")
        f.write(f"mountPoints={entries}\n")
        f.write(f"outFile={out_file}\noutUPort={uport}\nwaitTime=2\nlogFile={work}/orv.log\n")
        f.write("onTheFlyInterval=1 day\n")
    os.chmod(os.path.join(work, "orv.ini"), 0o600)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen([orv, "-nw", "-conf", os.path.join(work, "orv.ini")], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    arrivals, stop = {}, asyncio.Event()
    reader = asyncio.create_task(read_uport(uport, arrivals, stop))
    cpu0, _ = (0.0, 0)
    await asyncio.sleep(3)  # connections settle
    try:
        cpu0, _ = proc_stats(p.pid)
    except FileNotFoundError:
        pass
    caster.sent.clear()
    caster.sent_obs = 0
    t0 = time.time()
    await caster.run(seconds)
    await asyncio.sleep(4)  # the last epochs pass waitTime
    elapsed = time.time() - t0
    try:
        cpu1, rss = proc_stats(p.pid)
    except FileNotFoundError:
        cpu1, rss = cpu0, 0
    stop.set()
    p.send_signal(signal.SIGINT)
    try:
        p.wait(15)
    except subprocess.TimeoutExpired:
        p.kill()
    server.close()
    reader.cancel()

    good = [m for m in mounts if m not in bad]
    sent_keys = {k for k in caster.sent if k[0] in bad or k[0] in good}
    found = 0
    if os.path.exists(out_file):
        with open(out_file, "rb") as f:
            for line in f:
                if line[:1] not in (b"B", b"E"):
                    found += 1
    lat = sorted((arrivals[k] - caster.sent[k]) * 1000.0 for k in caster.sent
                 if k in arrivals and k[0] in good)
    def pct(q):
        return lat[min(len(lat) - 1, int(q * len(lat)))] if lat else float("nan")
    good_obs = sum(1 for k in sent_keys if k[0] in good) * (GPS_SATS + GLO_SATS)
    print(f"N={n:5d}  cpu={(cpu1 - cpu0) / (n * elapsed / 3600.0):8.2f} s/stream-hour "
          f"({(cpu1 - cpu0) / elapsed * 100:.1f}% of a core)  peak RSS={rss / 2**20:8.1f} MiB "
          f"({rss / n / 2**20:.3f} MiB/stream)  found={found / max(1, caster.sent_obs) * 100:6.2f}% "
          f"of sent (well-behaved streams: {good_obs} sent)  latency p50={pct(0.5):.2f} ms p99={pct(0.99):.2f} ms "
          f"misbehaving={len(bad)}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orv", required=True)
    ap.add_argument("--streams", default="10,100,1000")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--misbehave", type=float, default=0.01)
    a = ap.parse_args()
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"cores: {os.cpu_count()}")
    for n in [int(x) for x in a.streams.split(",")]:
        asyncio.run(one_run(a.orv, n, a.seconds, a.misbehave))


if __name__ == "__main__":
    sys.exit(main())
