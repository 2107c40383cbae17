#!/usr/bin/env python3
"""Many streams on one machine.

A loopback NTRIP 1 caster serves N mount points, each a synthetic 1 Hz RTCM 3
stream with current epochs (GPS 1004 and GLONASS 1012, 20 satellites, 1005
every 10 s, 1019 every 60 s). Every stream sends its epoch at its own moment
within the second and records when it sent it. `orv -nw` runs against the
caster; a separate reader process takes the unsynchronized port ("outUPort")
and stamps each record's arrival on the same wall clock.

Per N it prints: CPU seconds of orv per stream-hour (and its share of one
core), peak resident memory (total and per stream), the share of sent
observations found in the output file and on the port, and the latency from
send to arrival on the port (p50, p99) of the well-behaved streams.

A few streams misbehave on purpose: garbage between frames, frames dripped in
pieces, stalls, and the caster hanging up. The well-behaved ones are reported
on their own so a disturbance shows.

Usage: scale_bench.py --orv BUILD/orv [--streams 10,100,1000] [--seconds 60]
                      [--misbehave 0.01] [--orv-cpus 0-7] [--keep]
                      [--window BUILD/bench/orv_windowprobe [--runs 2] [--plots all]]

With --window, each N runs twice in turn, --runs times: `orv -nw`, then the
window (offscreen, started by "autoStart", the "Throughput" page in view) with
the same caster and configuration. The window's program is orv plus a probe of
its main thread: the lateness of a 100 ms timer there (p50, p99, max), the PPP
plot fed one position a second from a thread and, with --plots all, the two
plots not in view painted once a second as well. It prints the window run's
CPU beside that of the run without a window.

With --orv-cpus, orv runs on those cores only and the caster and the port
reader on the others, so a machine with more cores can stand for a smaller one.
Loopback only; every wait is bounded; every process it starts is stopped.
"""
import argparse
import asyncio
import glob
import math
import multiprocessing
import os
import random
import resource
import shutil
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
OBS_PER_EPOCH = GPS_SATS + GLO_SATS
SETUP_PAUSE_S = 0.1    # orv pauses this long while creating each worker
WAIT_TIME_S = 2        # "waitTime" of the run
BEGOBS = b"BEGOBS"
RECORD_BYTES = 136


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


def gps_now(t=None):
    t = (time.time() if t is None else t) + LEAP - GPS_EPOCH
    week = int(t // 604800)
    return week, t - week * 604800


class EpochFrames:
    """The frames of one epoch second, built once and shared by all streams."""

    def __init__(self):
        self.cache = {}

    def get(self, sec, week):
        if sec not in self.cache:
            tod_glo = ((sec - LEAP) % 86400 + 3 * 3600) % 86400
            data = b""
            if sec % 10 == 0:
                data += msg1005()
            if sec % 60 == 0:
                data += b"".join(msg1019(p, week) for p in range(1, GPS_SATS + 1))
            data += msg1004(sec * 1000, 1) + msg1012(tod_glo * 1000, 0)
            self.cache = {k: v for k, v in self.cache.items() if k >= sec - 2}
            self.cache[sec] = data
        return self.cache[sec]


# --- the caster -----------------------------------------------------------
class Caster:
    def __init__(self, mounts, misbehaving, seed):
        self.mounts = set(mounts)
        self.misbehaving = misbehaving       # mount -> kind
        rng = random.Random(seed)
        self.offset = {m: rng.uniform(0.0, 0.9) for m in mounts}  # s after the whole second
        self.writers = {}                    # mount -> writer
        self.ever_connected = set()
        self.connections = 0
        self.sent = {}                       # (mount, second of week) -> send time (Unix s)
        self.frames = EpochFrames()
        self.stop = False
        self.recording = False
        self.rng = random.Random(seed + 1)

    async def handle(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            mount = line[1][1:] if len(line) > 1 else ""
            if mount not in self.mounts:
                writer.write(b"SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n")
                await writer.drain()
                return
            writer.write(b"ICY 200 OK\r\n")
            self.writers[mount] = writer
            self.ever_connected.add(mount)
            self.connections += 1
            await reader.read()  # until the client closes
        except (asyncio.CancelledError, Exception):
            pass
        finally:
            for m, w in list(self.writers.items()):
                if w is writer:
                    del self.writers[m]
            writer.close()

    def garbage(self):
        junk = bytearray(os.urandom(self.rng.randint(50, 400)))
        for _ in range(3):  # false preambles with plausible lengths
            i = self.rng.randrange(len(junk) - 3)
            junk[i], junk[i + 1] = 0xD3, 0
        return bytes(junk)

    async def drip(self, w, data, pieces=8):
        step = max(1, len(data) // pieces)
        for i in range(0, len(data), step):
            if w.is_closing():
                return
            w.write(data[i:i + step])
            await asyncio.sleep(0.05)

    async def stream(self, mount):
        kind = self.misbehaving.get(mount)
        while not self.stop:
            now = time.time()
            target = math.floor(now) + 1 + self.offset[mount]
            await asyncio.sleep(target - now)
            epoch_t = math.floor(target)
            week, sow = gps_now(epoch_t)
            sec = int(round(sow))
            w = self.writers.get(mount)
            if w is None or w.is_closing():
                continue
            data = self.frames.get(sec, week)
            if kind == "stall" and sec % 40 < 25:
                continue
            if kind == "disconnect" and sec % 15 == 0:
                w.transport.abort()
                continue
            t = time.time()
            if kind == "garbage":
                w.write(self.garbage() + data + self.garbage())
            elif kind == "drip":
                asyncio.ensure_future(self.drip(w, data))
            else:
                w.write(data)
            if self.recording:
                self.sent[(mount, sec)] = t

    async def run(self):
        await asyncio.gather(*(self.stream(m) for m in self.mounts))


# --- the reader of the unsynchronized port (own process, own clock reads) --
def uport_reader(port, conn, stop):
    sock = None
    for _ in range(300):
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=1.0)
            break
        except OSError:
            if stop.is_set():
                break
            time.sleep(0.1)
    conn.send("ready" if sock else "no port")
    first = {}    # (station, second of week) -> first arrival
    count = {}    # (station, second of week) -> records
    if sock:
        sock.settimeout(0.5)
        buf = b""
        unpack = struct.Struct("<21s3x4x4x4xd").unpack_from  # from byte 4: StatID, ..., GPSWeeks at 40
        step = len(BEGOBS) + RECORD_BYTES
        while not stop.is_set():
            try:
                data = sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            t = time.time()
            buf += data
            i = 0
            while len(buf) - i >= step:
                if buf[i:i + 6] != BEGOBS:
                    j = buf.find(BEGOBS, i + 1)
                    if j < 0:
                        i = len(buf) - 5
                        break
                    i = j
                    continue
                sta, sow = unpack(buf, i + len(BEGOBS) + 4)
                key = (sta.split(b"\0", 1)[0].decode("latin-1"), int(math.floor(sow + 0.5)))
                first.setdefault(key, t)
                count[key] = count.get(key, 0) + 1
                i += step
            buf = buf[i:]
        sock.close()
    conn.send((first, count))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


def main_thread_cpu(pid):
    """CPU seconds of the process's main thread (the hub's)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def file_counts(out_file):
    """Observation lines of the output file per (station, second of week)."""
    counts = {}
    if not os.path.exists(out_file):
        return counts
    with open(out_file, "rb") as f:
        for line in f:
            if line.startswith(b"BEGEPOCH") or line.startswith(b"ENDEPOCH"):
                continue
            parts = line.split(None, 4)
            if len(parts) < 4:
                continue
            key = (parts[0].decode("latin-1"), int(math.floor(float(parts[3]) + 0.5)))
            counts[key] = counts.get(key, 0) + 1
    return counts


def share(sent_keys, counts):
    want = len(sent_keys) * OBS_PER_EPOCH
    got = sum(min(OBS_PER_EPOCH, counts.get(k, 0)) for k in sent_keys)
    return 100.0 * got / want if want else float("nan")


def pct(values, q):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(q * len(values)))]


def log_count(work, text):
    n = 0
    for name in glob.glob(os.path.join(work, "orv.log*")):
        with open(name, "rb") as f:
            n += sum(1 for line in f if text in line)
    return n


async def one_run(orv, n, seconds, misbehave_share, keep, worst, latency_csv, work_root, orv_cpus=None,
                  window=None, plots="all"):
    mode = "window" if window else "nw"
    work = tempfile.mkdtemp(prefix=f"orv-scale-{n}-{mode}-", dir=work_root)
    caster_port, uport = free_port(), free_port()
    mounts = [f"M{i:04d}" for i in range(n)]
    rng = random.Random(n)
    n_bad = max(1, round(n * misbehave_share)) if misbehave_share > 0 else 0
    kinds = ["garbage", "drip", "stall", "disconnect"]
    bad = {m: kinds[i % len(kinds)] for i, m in enumerate(rng.sample(mounts, min(n_bad, n)))}
    caster = Caster(mounts, bad, n)
    server = await asyncio.start_server(caster.handle, "127.0.0.1", caster_port, backlog=4096)
    out_file = os.path.join(work, "out.txt")
    entries = ", ".join(f"//u:p@127.0.0.1:{caster_port}/{m} RTCM_3 0 0 no 1" for m in mounts)
    conf = os.path.join(work, "orv.ini")
    with open(conf, "w") as f:
        f.write("[General]\n")
        f.write(f"mountPoints={entries}\n")
        f.write(f"outFile={out_file}\noutUPort={uport}\nwaitTime={WAIT_TIME_S}\n")
        f.write(f"logFile={work}/orv.log\nonTheFlyInterval=1 day\n")
        if window:
            # Started at once, the throughput bars in view, the PPP plot on.
            f.write("autoStart=2\nstatusTab=1\npppOrigin=Start position\n")
    os.chmod(conf, 0o600)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    probe_file = os.path.join(work, "probe.txt")
    if window:
        env.update(ORV_PROBE_FILE=probe_file, ORV_PROBE_PPP="1", ORV_PROBE_GRAB="1" if plots == "all" else "0")
    command = [window, "-conf", conf] if window else [orv, "-nw", "-conf", conf]
    p = subprocess.Popen(command, env=env,
                         preexec_fn=(lambda: os.sched_setaffinity(0, orv_cpus)) if orv_cpus else None,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = multiprocessing.Event()
    parent, child = multiprocessing.Pipe()
    reader = multiprocessing.Process(target=uport_reader, args=(uport, child, stop), daemon=True)
    reader.start()
    # The streams run from the start, like a caster's: a worker that is
    # connected early gets data at once while orv is still creating the others.
    sending = asyncio.ensure_future(caster.run())
    try:
        loop = asyncio.get_running_loop()
        ready = await loop.run_in_executor(None, lambda: parent.poll(40) and parent.recv())
        # orv creates its workers one after the other (a set-up pause each).
        deadline = time.time() + n * SETUP_PAUSE_S * 1.5 + 30
        while len(caster.ever_connected) < n and time.time() < deadline and p.poll() is None:
            await asyncio.sleep(0.5)
        connected = len(caster.ever_connected)
        await asyncio.sleep(2)
        caster.sent.clear()  # counted from here on
        caster.recording = True
        cpu0, _ = proc_stats(p.pid)
        main0 = main_thread_cpu(p.pid)
        t0 = time.time()
        await asyncio.sleep(seconds)
        caster.recording = False
        # The streams go on, so newer epochs release the last counted ones.
        await asyncio.sleep(WAIT_TIME_S + 3)
        elapsed = time.time() - t0
        cpu1, rss = proc_stats(p.pid)
        main1 = main_thread_cpu(p.pid)
    finally:
        caster.stop = True
        sending.cancel()
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
        ended = "exit code"
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            ended = "killed after 30 s, exit code"
            p.kill()
            p.wait(5)
        stop.set()
        arrivals, port_counts = parent.recv() if parent.poll(10) else ({}, {})
        reader.join(5)
        if reader.is_alive():
            reader.kill()
        server.close()
        for w in list(caster.writers.values()):
            w.transport.abort()

    good = [m for m in mounts if m not in bad]
    sent_good = [k for k in caster.sent if k[0] not in bad]
    sent_bad = [k for k in caster.sent if k[0] in bad]
    counts = file_counts(out_file)
    lat_by_key = {k: (arrivals[k] - caster.sent[k]) * 1000.0 for k in sent_good if k in arrivals}
    lat = sorted(lat_by_key.values())
    cores = f"{len(orv_cpus)} of {os.cpu_count()}" if orv_cpus else f"{os.cpu_count()}"
    print(f"N={n} {'window' if window else '-nw'} orv cores={cores} seconds={seconds} "
          f"connected={connected}/{n} ready={ready}")
    print(f"  cpu: {(cpu1 - cpu0) / (n * elapsed / 3600.0):.2f} s per stream-hour, "
          f"{(cpu1 - cpu0) / elapsed * 100:.1f}% of one core "
          f"(main thread {(main1 - main0) / elapsed * 100:.1f}%, workers {(cpu1 - cpu0 - main1 + main0) / elapsed * 100:.1f}%)")
    print(f"  peak RSS: {rss / 2**20:.1f} MiB ({rss / n / 2**20:.3f} MiB per stream)")
    print(f"  well-behaved ({len(good)}): {len(sent_good) * OBS_PER_EPOCH} obs sent, "
          f"file {share(sent_good, counts):.3f}%, port {share(sent_good, port_counts):.3f}%, "
          f"latency p50 {pct(lat, 0.5):.2f} ms p99 {pct(lat, 0.99):.2f} ms max {pct(lat, 1.0):.2f} ms "
          f"({len(lat)} epochs)")
    if bad:
        print(f"  misbehaving ({len(bad)}: {', '.join(sorted(set(bad.values())))}): "
              f"{len(sent_bad) * OBS_PER_EPOCH} obs sent, file {share(sent_bad, counts):.3f}%, "
              f"port {share(sent_bad, port_counts):.3f}%, caster connections {caster.connections}")
    print(f"  orv log: {log_count(work, b'Old epoch')} old-epoch lines, "
          f"{log_count(work, b'reconnecting')} reconnect lines; orv {ended} {p.returncode}", flush=True)
    result = {"cpu": (cpu1 - cpu0) / elapsed, "file": share(sent_good + sent_bad, counts)}
    if window:
        late = sorted(probe_lateness(probe_file, t0, t0 + elapsed))
        result["late"] = late
        print(f"  main-thread 100 ms timer lateness: p50 {pct(late, 0.5):.2f} ms p99 {pct(late, 0.99):.2f} ms "
              f"max {pct(late, 1.0):.2f} ms ({len(late)} ticks)")
        # The first tick waits for the window's construction and its Start.
        whole = probe_lateness(probe_file, 0, t0 + elapsed)
        first, rest = (whole[0], sorted(whole[1:])) if whole else (float("nan"), [])
        print(f"  from the window's start, the streams' start-up included: first tick {first:.2f} ms, then "
              f"p50 {pct(rest, 0.5):.2f} ms p99 {pct(rest, 0.99):.2f} ms max {pct(rest, 1.0):.2f} ms "
              f"({len(rest)} ticks)")
    print(f"  all streams: file {result['file']:.3f}%", flush=True)
    if latency_csv:
        with open(latency_csv, "a") as f:
            for (m, sec), ms in sorted(lat_by_key.items()):
                f.write(f"{n},{m},{sec},{caster.offset[m]:.4f},{ms:.3f}\n")
    if worst:
        slow = sorted(lat_by_key.items(), key=lambda kv: -kv[1])[:worst]
        print("  slowest: " + ", ".join(f"{m}@{sec % 60:02d}s {ms:.1f} ms" for (m, sec), ms in slow))
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"  kept {work}")
    return result


def probe_lateness(path, t_from, t_to):
    """The window probe's timer lateness (ms) of the ticks within [t_from, t_to]."""
    late = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2 and t_from <= float(fields[0]) <= t_to:
                    late.append(float(fields[1]))
    return late


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orv", required=True)
    ap.add_argument("--streams", default="10,100,1000")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--misbehave", type=float, default=0.01)
    ap.add_argument("--worst", type=int, default=0, help="print the N slowest epochs")
    ap.add_argument("--latency-csv", help="append N, mount, second, send offset, latency (ms) per epoch")
    ap.add_argument("--workdir", help="where the run directories go (default: the system's temporary directory)")
    ap.add_argument("--keep", action="store_true", help="keep the run directories")
    ap.add_argument("--orv-cpus", help="cores for orv, e.g. 0-7; the caster and reader take the others")
    ap.add_argument("--window", help="the window probe (build/bench/orv_windowprobe): each N also with the window")
    ap.add_argument("--runs", type=int, default=1, help="with --window: pairs of runs per N")
    ap.add_argument("--plots", choices=["all", "visible"], default="all",
                    help="with --window: paint all three plots each second, or only the one in view")
    a = ap.parse_args()
    orv_cpus = None
    if a.orv_cpus:
        orv_cpus = set()
        for part in a.orv_cpus.split(","):
            lo, _, hi = part.partition("-")
            orv_cpus.update(range(int(lo), int(hi or lo) + 1))
        others = set(range(os.cpu_count())) - orv_cpus
        if others:
            os.sched_setaffinity(0, others)  # inherited by the port reader
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # orv inherits it
    print(f"cores: {os.cpu_count()}  command: {' '.join(sys.argv)}", flush=True)
    for n in [int(x) for x in a.streams.split(",")]:
        if not a.window:
            asyncio.run(one_run(a.orv, n, a.seconds, a.misbehave, a.keep, a.worst, a.latency_csv, a.workdir,
                                orv_cpus))
            continue
        for run in range(a.runs):
            nw = asyncio.run(one_run(a.orv, n, a.seconds, a.misbehave, a.keep, a.worst, a.latency_csv,
                                     a.workdir, orv_cpus))
            win = asyncio.run(one_run(a.orv, n, a.seconds, a.misbehave, a.keep, a.worst, a.latency_csv,
                                      a.workdir, orv_cpus, window=a.window, plots=a.plots))
            late = win["late"]
            ratio = win["cpu"] / nw["cpu"] if nw["cpu"] > 0 else float("nan")
            print(f"N={n} run {run + 1}: window CPU {win['cpu'] * 100:.1f}% of one core, -nw "
                  f"{nw['cpu'] * 100:.1f}%: ratio {ratio:.2f} (target at most 2); timer lateness p99 "
                  f"{pct(late, 0.99):.2f} ms (target below 50); file {win['file']:.3f}% / {nw['file']:.3f}%",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
