#!/usr/bin/env python3
"""Figures for Orvane as a user's machine sees them, each against an anchor
measured in the same run: trials alternate A B A B, and every row gives the
median with min-max of each side and the ratio of the medians.

Usage: bench.py ORVANE_BINARY [--quick]

Talks to 127.0.0.1 only and starts Orvane on port 5000: run it in a private
network namespace (bench/run.sh does). Prints one table; never fails on a
figure. Uses the Python standard library, wrk and the media fixtures.
"""

import argparse
import contextlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "fixtures"))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))

import make_media  # noqa: E402
import media_server  # noqa: E402
from x_server import XServer  # noqa: E402

PORT = 5000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
NO_DISPLAY = {k: v for k, v in os.environ.items()
              if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}


# ---------------------------------------------------------------- helpers

def first_byte(port, deadline):
    """Seconds until a GET / on a fresh connection gives its first byte."""
    while time.monotonic() < deadline:
        with socket.socket() as s:
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                if s.recv(1):
                    return
            except OSError:
                time.sleep(0.0002)
    raise RuntimeError("no answer on port %d" % port)


class Server:
    """A started program on a port, killed at the end."""

    def __init__(self, argv, port=PORT, env=None, cwd=None):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, env=env or NO_DISPLAY, cwd=cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first_byte(port, time.monotonic() + 10)
        self.start_to_first_byte = time.perf_counter() - self.started
        self.pid = self.proc.pid

    def close(self):
        self.proc.kill()
        self.proc.wait()


def orvane_env(work, env=None, path_first=None):
    env = dict(env or NO_DISPLAY)
    env["HOME"] = work
    stub = os.path.join(work, "stub")
    os.makedirs(stub, exist_ok=True)
    # No browser opens: xdg-open is a no-op first on PATH.
    with open(os.path.join(stub, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(stub, "xdg-open"), 0o755)
    env["PATH"] = os.pathsep.join(filter(None, [stub, path_first, env.get("PATH", "")]))
    return env


def orvane(binary, work, env=None, path_first=None, keep_state=False):
    """Orvane started in `work`; a queue and a history that an earlier
    figure left there go first, unless keep_state (a killed download would
    otherwise start again and hold the queue)."""
    if not keep_state:
        for name in ("queue.json", "history.json"):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        shutil.rmtree(os.path.join(work, "queue-info"), ignore_errors=True)
    return Server([binary], env=orvane_env(work, env, path_first), cwd=work)


def python_server(folder, port):
    return Server([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                   "--directory", folder], port=port)


def memory(pid):
    """RSS, PSS and the RSS of mapped files (kB) and the number of shared libraries."""
    status = {}
    for line in open("/proc/%d/status" % pid):
        key, _, value = line.partition(":")
        status[key] = value.split()
    rollup = {}
    for line in open("/proc/%d/smaps_rollup" % pid):
        parts = line.split()
        if parts and parts[0].endswith(":"):
            rollup[parts[0][:-1]] = int(parts[1])
    libraries = set()
    for line in open("/proc/%d/maps" % pid):
        parts = line.split()
        if len(parts) >= 6 and ".so" in parts[5]:
            libraries.add(parts[5])
    return {"rss": int(status["VmRSS"][0]), "pss": rollup.get("Pss", 0),
            "file": int(status["RssFile"][0]), "libraries": len(libraries)}


def context_switches(pid):
    """Context switches so far per thread: each one is a wake-up."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            for line in open("/proc/%d/task/%s/status" % (pid, task)):
                if "ctxt_switches" in line:
                    counts[task] = counts.get(task, 0) + int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return counts


def wakeups_during(pid, seconds):
    """Context switches in `seconds`, sampled often so that a thread that
    ends meanwhile (a connection timing out) still counts."""
    before = context_switches(pid)
    last = dict(before)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.05)
        last.update(context_switches(pid))
    return sum(n - before.get(task, 0) for task, n in last.items())


def cpu_seconds(pid):
    """CPU of the process itself and of its children that it has waited for."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    own = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    children = (int(fields[13]) + int(fields[14])) / CLOCK_TICKS
    return own, children


def keep_alive_requests(count):
    """Seconds per GET / on one reused connection."""
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    conn.request("GET", "/")
    conn.getresponse().read()
    start = time.perf_counter()
    for _ in range(count):
        conn.request("GET", "/")
        conn.getresponse().read()
    conn.close()
    return (time.perf_counter() - start) / count


def fresh_connection_requests(count):
    start = time.perf_counter()
    for _ in range(count):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        conn.request("GET", "/", headers={"Connection": "close"})
        conn.getresponse().read()
        conn.close()
    return (time.perf_counter() - start) / count


def wrk_latency(seconds, connections=100):
    """p50 and p99 in ms and requests per second of GET / from wrk."""
    out = subprocess.run(["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--latency",
                          "--timeout", "5s", "http://127.0.0.1:%d/" % PORT],
                         capture_output=True, text=True, timeout=seconds + 30).stdout
    def ms(label):
        match = re.search(r"^\s*%s\s+([\d.]+)(us|ms|s)\s*$" % label, out, re.M)
        if not match:
            return float("nan")
        return float(match.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[match.group(2)]
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return ms("50%"), ms("99%"), float(rate.group(1)) if rate else float("nan")


class Streams:
    """n open GET /progress-stream connections, reopened when they end, with
    the arrival time of every event."""

    def __init__(self, n):
        self.events = []  # (arrival time, event JSON)
        self.lock = threading.Lock()
        self.stopping = False
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(n)]
        for t in self.threads:
            t.start()

    def _run(self):
        while not self.stopping:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
                conn.request("GET", "/progress-stream")
                reply = conn.getresponse()
                while not self.stopping:
                    line = reply.readline()
                    if not line:
                        break
                    if line.startswith(b"data:"):
                        with self.lock:
                            self.events.append((time.time(), line[5:].strip().decode()))
                conn.close()
            except (OSError, http.client.HTTPException):
                pass
            time.sleep(0.05)

    def close(self):
        self.stopping = True


class QueueStream:
    """One open GET /queue-stream with the arrival time of every event."""

    def __init__(self):
        self.events = []  # (arrival time, event object)
        self.lock = threading.Lock()
        self.conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=120)
        self.conn.request("GET", "/queue-stream")
        self.reply = self.conn.getresponse()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while True:
                line = self.reply.readline()
                if not line:
                    return
                if line.startswith(b"data:"):
                    with self.lock:
                        self.events.append((time.monotonic(), json.loads(line[5:])))
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass  # closed by close()

    def first(self, item_id, test, after=0.0):
        """Arrival of the first event of item_id after `after` that passes test."""
        with self.lock:
            for arrival, event in self.events:
                if arrival >= after and event.get("id") == item_id and test(event):
                    return arrival
        return None

    def close(self):
        self.conn.close()


def post(path, fields, timeout=300):
    from urllib.parse import urlencode
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    conn.request("POST", path, body=urlencode(fields),
                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    text = conn.getresponse().read().decode()
    conn.close()
    return text


def submit(url, folder, fmt="mp3", timeout=300):
    body = "url=%s&save_path=%s&format=%s&embed_art=yes&quality=720" % (
        url, folder, fmt)
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    conn.request("POST", "/submit", body=body,
                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    text = conn.getresponse().read().decode()
    conn.close()
    return text


# ---------------------------------------------------------------- table

ROWS = []


def summary(values):
    return statistics.median(values), min(values), max(values)


def fmt(values, unit, scale=1.0, digits=2):
    if not values:
        return "-"
    med, lo, hi = (v * scale for v in summary(values))
    return "%.*f %s (%.*f-%.*f)" % (digits, med, unit, digits, lo, digits, hi)


def row(figure, a, b=None, target="", unit="", scale=1.0, digits=2):
    """a: Orvane's values; b: the anchor's, when the row has one. Values taken
    in pairs (A B, A B, ...) give a ratio per pair; otherwise the medians'."""
    ratio = "-"
    if not a:
        a = []
    if a and b and len(a) == len(b) > 1 and all(a):
        pairs = [y / x for x, y in zip(a, b)]
        ratio = "%.2f (%.2f-%.2f)" % summary(pairs)
    elif a and b and statistics.median(a):
        ratio = "%.2f" % (statistics.median(b) / statistics.median(a))
    ROWS.append((figure, fmt(a, unit, scale, digits), fmt(b, unit, scale, digits) if b else "-",
                 ratio, target))
    print("  %s: %s" % (figure, ROWS[-1][1]), file=sys.stderr, flush=True)


def table(cores, quick):
    head = ("figure", "Orvane", "anchor", "ratio", "target")
    widths = [max(len(r[i]) for r in ROWS + [head]) for i in range(5)]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    return "\n".join([
        "Orvane benchmark, %s, %d cores%s" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                              cores, ", short run" if quick else ""),
        "(median (min-max); ratio = anchor / Orvane, per pair of trials where they pair up)",
        "",
        line(head),
        "|" + "|".join("-" * (w + 2) for w in widths) + "|",
        *[line(r) for r in ROWS]])


TABLE_START, TABLE_END = "<!-- benchmark table -->", "<!-- end of benchmark table -->"


def write_results(path, text):
    """Puts the table between the two markers of a results file."""
    with open(path) as f:
        content = f.read()
    start, end = content.index(TABLE_START) + len(TABLE_START), content.index(TABLE_END)
    with open(path, "w") as f:
        f.write(content[:start] + "\n" + text + "\n" + content[end:])


# ---------------------------------------------------------------- figures

def bench_start_and_memory(binary, work, trials):
    page_dir = os.path.join(work, "page")
    os.makedirs(page_dir, exist_ok=True)
    starts_o, starts_p, rss_o, rss_p, pss_o, pss_p, libs = [], [], [], [], [], [], []
    for i in range(trials):
        o = orvane(binary, work)
        if i == 0:
            conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
            conn.request("GET", "/")
            with open(os.path.join(page_dir, "index.html"), "wb") as f:
                f.write(conn.getresponse().read())
            conn.close()
        time.sleep(0.5)  # idle: whatever loads in the background has loaded
        m = memory(o.pid)
        starts_o.append(o.start_to_first_byte)
        rss_o.append(m["rss"])
        pss_o.append(m["pss"])
        libs.append(m["libraries"])
        o.close()
        p = python_server(page_dir, PORT + 1)
        time.sleep(0.5)
        m = memory(p.pid)
        starts_p.append(p.start_to_first_byte)
        rss_p.append(m["rss"])
        pss_p.append(m["pss"])
        p.close()
    row("process start to first byte of GET / (anchor: python3 -m http.server, same page)",
        starts_o, starts_p, "<= 10 ms, ratio >= 10", "ms", 1000, 1)
    row("idle RSS, no display (anchor: the Python server)", rss_o, rss_p, "<= 8 MB", "MB", 1 / 1024, 1)
    row("idle PSS, no display (anchor: the Python server)", pss_o, pss_p, "", "MB", 1 / 1024, 1)
    row("shared libraries mapped, no display", libs, None, "", "", 1, 0)


def bench_display_memory(binary, work, trials):
    """Idle memory with an X server and no tray host, each trial on a fresh
    X server: the first GTK program on a display is the one that would probe
    OpenGL."""
    if not shutil.which("Xvfb"):
        return
    rss_fresh, rss_again, starts = [], [], []
    for _ in range(trials):
        x = XServer("-nolisten", "tcp")
        try:
            env = dict(NO_DISPLAY, DISPLAY=x.name)
            for values in (rss_fresh, rss_again):
                o = orvane(binary, work, env=env)
                starts.append(o.start_to_first_byte)
                time.sleep(1.5)  # the tray starts a moment after the socket listens
                values.append(memory(o.pid)["rss"])
                o.close()
        finally:
            x.close()
    row("process start to first byte of GET / with a display", starts, None, "<= 10 ms", "ms",
        1000, 1)
    row("idle RSS with a display, no tray host: first program on a new X server", rss_fresh, None,
        "near no-display + GUI libraries", "MB", 1 / 1024, 1)
    row("idle RSS with a display, no tray host: second program", rss_again, None, "", "MB", 1 / 1024, 1)


def bench_requests(binary, work, trials, count, idle):
    o = orvane(binary, work)
    try:
        reused, fresh = [], []
        for _ in range(trials):
            reused.append(keep_alive_requests(count))
            fresh.append(fresh_connection_requests(count))
        row("GET / on a reused keep-alive connection (anchor: a new connection each time)",
            reused, fresh, "<= 1 ms", "ms", 1000, 3)
        time.sleep(0.2)
        quiet = wakeups_during(o.pid, idle)
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        conn.request("GET", "/")
        conn.getresponse().read()
        open_conn = wakeups_during(o.pid, idle)
        conn.close()
        row("idle wake-ups in %d s, no connection" % idle, [quiet], None, "0", "", 1, 0)
        row("idle wake-ups in %d s, the page's keep-alive connection left open" % idle,
            [open_conn], None, "0", "", 1, 0)
    finally:
        o.close()


def bench_load(binary, work, trials, seconds, server):
    """wrk with 100 keep-alive clients, quiet and during a throttled download
    with 50 open progress streams."""
    o = orvane(binary, work)
    try:
        quiet50, quiet99, rate = [], [], []
        for _ in range(trials):
            p50, p99, r = wrk_latency(seconds)
            quiet50.append(p50)
            quiet99.append(p99)
            rate.append(r)
        row("GET /, 100 keep-alive clients, p50", quiet50, None, "", "ms", 1, 2)
        row("GET /, 100 keep-alive clients, p99", quiet99, None, "<= 5 ms", "ms", 1, 2)
        row("GET /, 100 keep-alive clients, requests/s", rate, None, "", "/s", 1, 0)

        busy50, busy99 = [], []
        streams = Streams(50)
        done = threading.Event()
        def download():
            try:
                while not done.is_set():
                    # A fresh folder each time: yt-dlp skips a file it finds.
                    submit(server.url + "/slow/audio.html", tempfile.mkdtemp(dir=work))
            except OSError:
                pass
        t = threading.Thread(target=download, daemon=True)
        t.start()
        time.sleep(2)  # yt-dlp is fetching by now
        for _ in range(trials):
            p50, p99, _ = wrk_latency(seconds)
            busy50.append(p50)
            busy99.append(p99)
        done.set()
        streams.close()
        row("GET /, 100 clients during a throttled download with 50 streams, p50", busy50, quiet50,
            "", "ms", 1, 2)
        row("GET /, 100 clients during a throttled download with 50 streams, p99", busy99, quiet99,
            "<= 5 ms", "ms", 1, 2)
    finally:
        o.close()


def bench_download_cpu(binary, work, trials, server):
    """Orvane's own CPU during a throttled download with 10 open progress
    streams, against the downloader's (yt-dlp and its FFmpeg) in the same one."""
    o = orvane(binary, work)
    try:
        own, downloader = [], []
        for _ in range(trials):
            streams = Streams(10)
            (own0, children0), start = cpu_seconds(o.pid), time.perf_counter()
            # A fresh folder each time: yt-dlp skips a file it finds.
            submit(server.url + "/slow/audio.html", tempfile.mkdtemp(dir=work))
            (own1, children1), took = cpu_seconds(o.pid), time.perf_counter() - start
            streams.close()
            own.append((own1 - own0) / took)
            downloader.append((children1 - children0) / took)
        row("Orvane's own CPU during a throttled MP3 download with 10 streams "
            "(anchor: the downloader's)", own, downloader, "", "% of a core", 100, 2)
    finally:
        o.close()


STAND_IN = r'''#!/usr/bin/python3
# yt-dlp stand-in: one progress report about every 0.1 s, each with its own
# percentage, its write time logged for the benchmark.
import json, os, re, sys, time
args = sys.argv[1:]
templates = [args[i + 1] for i, a in enumerate(args[:-1]) if a == "--progress-template"]
progress = next(t[len("download:"):] for t in templates if t.startswith("download:"))
after = next(args[i + 1][len("after_move:"):] for i, a in enumerate(args[:-1])
             if a == "--print" and args[i + 1].startswith("after_move:"))
out = [args[i + 1] for i, a in enumerate(args[:-1]) if a == "-o"][-1]
log = open(os.environ["BENCH_PROGRESS_LOG"], "a")
for i in range(1, REPORTS + 1):
    report = {"status": "downloading", "downloaded_bytes": i, "total_bytes": 1000,
              "speed": 1000.0, "eta": 5}
    line = re.sub(r"%\(progress\)j", lambda _: json.dumps(report), progress)
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
    log.write("%d %.6f\n" % (i, time.time()))
    log.flush()
    time.sleep(0.0937)  # out of step with the stream's period
path = out.replace("%(title)s", "Bench").replace("%(ext)s", "mp3")
open(path, "wb").write(b"ID3")
info = {"title": "Bench", "filepath": os.path.abspath(path), "ext": "mp3"}
print(re.sub(r"%\(\.\{([^}]*)\}\)j",
             lambda m: json.dumps({k.strip(): info[k.strip()] for k in m.group(1).split(",")
                                   if k.strip() in info}), after), flush=True)
'''


def bench_progress_delay(binary, work, reports):
    """The delay from a progress line written by the downloader to the event
    that carries it, and the spacing of the events (a scripted stand-in)."""
    tools = os.path.join(work, "standin")
    os.makedirs(tools, exist_ok=True)
    copy = shutil.copy(binary, os.path.join(tools, "orvane"))
    script = os.path.join(tools, "yt-dlp")
    with open(script, "w") as f:
        f.write(STAND_IN.replace("REPORTS", str(reports)))
    os.chmod(script, 0o755)
    log = os.path.join(work, "progress.log")
    open(log, "w").close()
    env = dict(NO_DISPLAY, BENCH_PROGRESS_LOG=log)
    o = orvane(copy, work, env=env)
    try:
        streams = Streams(1)
        folder = os.path.join(work, "standin-out")
        os.makedirs(folder, exist_ok=True)
        time.sleep(0.3)
        answer = submit("http://127.0.0.1:1/item", folder)
        if "Saved file to" not in answer:
            print("  the stand-in download failed: %s" % answer[:300], file=sys.stderr)
        time.sleep(0.4)
        streams.close()
    finally:
        o.close()
    written = {}
    for line in open(log):
        n, t = line.split()
        written[int(n)] = float(t)
    shown, arrivals = [], []  # (arrival, the last report the event shows)
    for arrival, data in streams.events:
        try:
            event = json.loads(data)
        except ValueError:
            continue
        arrivals.append(arrival)
        shown.append((arrival, round(float(event.get("percent", 0)) * 10)))  # i / 1000 as percent
    # Each line counts until the first event that shows it or a later one.
    delays = []
    for n, t in written.items():
        later = [arrival for arrival, m in shown if m >= n and arrival >= t]
        if later:
            delays.append(min(later) - t)
    spacing = [b - a for a, b in zip(arrivals, arrivals[1:])]
    row("delay from a progress line written to its first event (anchor: the 0.3 s period)",
        delays, [0.3], "", "ms", 1000, 1)
    row("progress event spacing (anchor: the 0.3 s period)", spacing, [0.3], "keep", "ms", 1000, 1)


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    return None


def bench_kept_information(binary, work, trials, server):
    """From the start of a download to its first progress event, on a site
    whose pages answer after 1 s: /submit reads the page itself; a queued
    item starts with the information its lookup kept and reads no page."""
    o = orvane(binary, work)
    stream = QueueStream()
    fresh, kept = [], []
    try:
        folder = os.path.join(work, "kept-out")
        late = server.url + "/late/"
        moving = lambda e: isinstance(e.get("percent"), (int, float)) and e["percent"] > 0
        for i in range(trials):
            # A: /submit alone, which extracts the late page in the download.
            started = time.monotonic()
            submitted = threading.Thread(target=submit, args=(late + "audio.html?a%d" % i, folder))
            submitted.start()
            item = wait_until(lambda: next((e for _, e in list(stream.events)
                                            if e.get("url", "").endswith("?a%d" % i)), None), 30)
            first = item and wait_until(lambda: stream.first(item["id"], moving, started), 60)
            submitted.join()
            if first:
                fresh.append(first - started)
            # B: queued behind another, looked up meanwhile; timed from its start.
            ahead = json.loads(post("/queue", {"url": server.url + "/slow/audio.html?b%d" % i,
                                               "save_path": folder, "format": "mp3"}))
            queued = json.loads(post("/queue", {"url": late + "audio-webp.html?b%d" % i,
                                                "save_path": folder, "format": "mp3"}))
            began = wait_until(lambda: stream.first(queued["id"], lambda e: e["state"] == "downloading"), 120)
            first = began and wait_until(lambda: stream.first(queued["id"], moving, began), 60)
            wait_until(lambda: stream.first(queued["id"], lambda e: e["state"] in ("done", "failed")), 60)
            if began and first:
                kept.append(first - began)
            for done in (ahead, queued):
                post("/queue/remove", {"id": done["id"]})
    finally:
        stream.close()
        o.close()
    row("start to first progress, page answers after 1 s: kept information (anchor: /submit reading the page)",
        kept, fresh, "less", "s", 1, 2)


def bench_lists(binary, work, trials, count, server):
    """GET /, /queue and /history with 1000 history entries and 50 queued
    items (whose site never answers, so nothing moves while measured),
    against GET / of an Orvane with neither."""
    full = os.path.join(work, "lists-full")
    empty = os.path.join(work, "lists-empty")

    def prepare():
        for folder in (full, empty):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        kept_file = os.path.join(full, "kept.mp3")
        open(kept_file, "w").close()
        entries = [{"id": "h%04d" % i, "title": "Song number %d" % i, "url": "https://example.test/v%d" % i,
                    "format": "mp3", "quality": "720",
                    "file": kept_file if i % 2 else os.path.join(full, "gone-%d.mp3" % i),
                    "size": 4000000 + i, "finished": 1798900000 + i, "outcome": "done", "error": None}
                   for i in range(1000)]
        with open(os.path.join(full, "history.json"), "w") as f:
            json.dump({"entries": entries}, f)
        items = [{"id": "q%02d" % i, "url": server.url + "/hang/v%d" % i, "title": "Waiting %d" % i,
                  "format": "mp4", "quality": "1080", "embed_art": "yes", "save_path": full, "state": "queued"}
                 for i in range(50)]
        with open(os.path.join(full, "queue.json"), "w") as f:
            json.dump({"items": items}, f)

    def p99(path):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        for _ in range(10):  # the connection and the first answers warmed up
            conn.request("GET", path)
            conn.getresponse().read()
        times = []
        for _ in range(count):
            start = time.perf_counter()
            conn.request("GET", path)
            conn.getresponse().read()
            times.append(time.perf_counter() - start)
        conn.close()
        times.sort()
        return times[min(len(times) - 1, int(len(times) * 0.99))]

    figures = {"/": [], "/queue": [], "/history": [], "anchor": []}
    for _ in range(trials):
        prepare()
        o = orvane(binary, full, keep_state=True)
        time.sleep(0.5)  # start-up's own work (the tools' versions) is over
        try:
            for path in ("/", "/queue", "/history"):
                figures[path].append(p99(path))
        finally:
            o.close()
        o = orvane(binary, empty)
        time.sleep(0.5)
        try:
            figures["anchor"].append(p99("/"))
        finally:
            o.close()
    for path in ("/", "/queue", "/history"):
        row("GET %s p99, 1000 history entries and 50 queued (anchor: GET / with neither)" % path,
            figures[path], figures["anchor"], "< 5 ms", "ms", 1000, 2)


WRAPPER = r'''#!/usr/bin/python3
# Logs how it was started, then becomes the real tool.
import json, os, sys, time
with open(os.environ["BENCH_COMMAND_LOG"], "a") as log:
    parent = open("/proc/%d/comm" % os.getppid()).read().strip()
    log.write(json.dumps({"argv": sys.argv, "cwd": os.getcwd(), "parent": parent,
                          "t": time.time()}) + "\n")
os.execv(REAL, [REAL] + sys.argv[1:])
'''


def bench_pipeline(binary, work, trials, server):
    """/submit against the same yt-dlp and FFmpeg commands run one after the
    other by hand: Orvane's overhead around its children. Both sides go
    through the same logging wrappers."""
    real = {name: shutil.which(name) for name in ("yt-dlp", "ffmpeg", "ffprobe")}
    if not all(real.values()):
        return
    tools = os.path.join(work, "pipeline")
    os.makedirs(tools, exist_ok=True)
    copy = shutil.copy(binary, os.path.join(tools, "orvane"))
    for name in ("yt-dlp", "ffmpeg"):
        with open(os.path.join(tools, name), "w") as f:
            f.write(WRAPPER.replace("REAL", repr(real[name])))
        os.chmod(os.path.join(tools, name), 0o755)
    os.symlink(real["ffprobe"], os.path.join(tools, "ffprobe"))
    log = os.path.join(work, "commands.log")
    env = dict(NO_DISPLAY, BENCH_COMMAND_LOG=log)
    folder = os.path.join(work, "pipeline-out")
    o = orvane(copy, work, env=env)
    try:
        for label, page, form in (("MP3 with cover", "audio.html", "mp3"),
                                  ("MP4 720p", "video.html", "mp4")):
            via_orvane, direct = [], []
            commands = []

            def through_orvane():
                open(log, "w").close()
                start = time.perf_counter()
                answer = submit(server.url + "/" + page, folder, form)
                via_orvane.append(time.perf_counter() - start)
                if "Saved file to" not in answer:
                    raise RuntimeError("the %s download failed: %s" % (label, answer[:300]))
                commands[:] = [c for c in map(json.loads, open(log)) if c["parent"] == "orvane"]

            def by_hand():
                start = time.perf_counter()
                for command in commands:
                    subprocess.run(command["argv"], cwd=command["cwd"], env=env, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                direct.append(time.perf_counter() - start)

            # A B, B A, ...: neither side always runs on the caches the other warmed.
            try:
                for trial in range(trials):
                    for side in ((through_orvane, by_hand) if trial % 2 == 0
                                 else (by_hand, through_orvane)):
                        shutil.rmtree(folder, ignore_errors=True)
                        os.makedirs(folder)
                        side()
            except (RuntimeError, subprocess.CalledProcessError) as failure:
                print("  %s" % failure, file=sys.stderr)
                continue
            row("pipeline, %s: /submit (anchor: its yt-dlp and FFmpeg commands run directly)"
                % label, via_orvane, direct, "ratio >= 0.98", "s", 1, 3)
    finally:
        o.close()


# ---------------------------------------------------------------- MP4 step

MP4_RATE = 50_000_000 // 8  # bytes per second: a fast home line


def mp4_media(seconds):
    """A 1080p item offered as H.264 + AAC and as VP9 + Opus, each a DASH
    manifest of one video-only and one audio-only file; made once and kept."""
    folder = os.path.join(tempfile.gettempdir(), "orvane-bench-mp4-%d" % os.getuid(), "%ds" % seconds)
    stamp = os.path.join(folder, "done")
    if os.path.exists(stamp):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    picture = ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=%d" % seconds, "-an",
               "-g", "60", "-pix_fmt", "yuv420p"]
    sound = ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d:sample_rate=48000" % seconds,
             "-ac", "2", "-b:a", "128k"]
    files = {
        "h264.mp4": picture + ["-c:v", "libx264", "-preset", "ultrafast", "-b:v", "5M",
                               "-movflags", "+faststart"],
        "aac.m4a": sound + ["-c:a", "aac", "-movflags", "+faststart"],
        "vp9.webm": picture + ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                               "-row-mt", "1", "-b:v", "4M"],
        "opus.webm": sound + ["-c:a", "libopus"],
    }
    for name, args in files.items():
        subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args,
                        os.path.join(folder, name)], check=True, timeout=600)
    for manifest, (video, vcodec, audio, acodec) in {
            "h264.mpd": ("h264.mp4", "avc1.640028", "aac.m4a", "mp4a.40.2"),
            "vp9.mpd": ("vp9.webm", "vp9", "opus.webm", "opus")}.items():
        kind = lambda name: "webm" if name.endswith(".webm") else "mp4"
        with open(os.path.join(folder, manifest), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
                    'mediaPresentationDuration="PT%dS" minBufferTime="PT1S" '
                    'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period>\n'
                    '<AdaptationSet mimeType="video/%s"><Representation id="v" codecs="%s" '
                    'width="1920" height="1080" frameRate="30" bandwidth="5000000">'
                    '<BaseURL>%s</BaseURL></Representation></AdaptationSet>\n'
                    '<AdaptationSet mimeType="audio/%s" lang="en"><Representation id="a" codecs="%s" '
                    'audioSamplingRate="48000" bandwidth="128000"><BaseURL>%s</BaseURL>'
                    '</Representation></AdaptationSet>\n</Period></MPD>\n'
                    % (seconds, kind(video), vcodec, video, kind(audio), acodec, audio))
    open(stamp, "w").close()
    return folder


class RateServer:
    """Static files on 127.0.0.1, each answer sent at `rate` bytes per second
    (None: as fast as it goes)."""

    def __init__(self, folder, rate):
        from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

        class Handler(SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                pass

            def copyfile(self, source, target):
                start, sent = time.perf_counter(), 0
                while True:
                    chunk = source.read(64 * 1024)
                    if not chunk:
                        return
                    try:
                        target.write(chunk)
                    except (BrokenPipeError, ConnectionResetError):
                        return  # a client that looked at the start and went (yt-dlp's lookup does)
                    sent += len(chunk)
                    if rate:
                        ahead = start + sent / rate - time.perf_counter()
                        if ahead > 0:
                            time.sleep(ahead)

        Handler.extensions_map = dict(SimpleHTTPRequestHandler.extensions_map,
                                      **{".mpd": "application/dash+xml", ".webm": "video/webm"})
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def eta_seconds(text):
    match = re.fullmatch(r"(?:(\d+)h )?(?:(\d+)m )?(\d+)s", text)
    if not match:
        return None
    return int(match.group(1) or 0) * 3600 + int(match.group(2) or 0) * 60 + int(match.group(3))


def bench_mp4(binary, work, trials, quick):
    """The MP4 step on a 1080p item: a job whose download is already H.264
    and AAC against yt-dlp alone merging the same streams into an MP4 and
    against its own yt-dlp command by hand, and the always-re-encode
    Orvane did before (the same binary without ffprobe, which re-encodes);
    a VP9 + Opus job against its yt-dlp and FFmpeg commands run by hand,
    with the spacing of its "converting" events and its first time left."""
    real = {name: shutil.which(name) for name in ("yt-dlp", "ffmpeg", "ffprobe")}
    if not all(real.values()):
        return
    seconds = 10 if quick else 30
    media = mp4_media(seconds)
    log = os.path.join(work, "mp4-commands.log")
    env = dict(NO_DISPLAY, BENCH_COMMAND_LOG=log)
    copies = {}
    for side, with_ffprobe in (("now", True), ("before", False)):
        tools = os.path.join(work, "mp4-" + side)
        os.makedirs(tools, exist_ok=True)
        copies[side] = shutil.copy(binary, os.path.join(tools, "orvane"))
        for name in ("yt-dlp", "ffmpeg"):
            with open(os.path.join(tools, name), "w") as f:
                f.write(WRAPPER.replace("REAL", repr(real[name])))
            os.chmod(os.path.join(tools, name), 0o755)
        if with_ffprobe:
            os.symlink(real["ffprobe"], os.path.join(tools, "ffprobe"))
    folder = os.path.join(work, "mp4-out")
    source_size = {m: sum(os.path.getsize(os.path.join(media, n)) for n in names)
                   for m, names in (("h264", ("h264.mp4", "aac.m4a")), ("vp9", ("vp9.webm", "opus.webm")))}

    def fresh_folder():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

    def job(side, url, streams=None):
        """(/submit wall time, Orvane's commands, the MP4's size, events)."""
        fresh_folder()
        open(log, "w").close()
        # Before, Orvane had no use for ffprobe: without one anywhere it re-encodes.
        o = orvane(copies[side], work, env=dict(env, PATH="") if side == "before" else env)
        try:
            watcher = Streams(1) if streams else None
            time.sleep(0.2 if watcher else 0)
            start = time.perf_counter()
            answer = submit(url, folder, "mp4", timeout=1800)
            took = time.perf_counter() - start
            answered = time.time()
            if watcher:
                watcher.close()
            if "Saved file to" not in answer:
                raise RuntimeError("the MP4 job failed: %s" % answer[:300])
        finally:
            o.close()
        mp4 = [n for n in os.listdir(folder) if n.endswith(".mp4")]
        commands = [c for c in map(json.loads, open(log)) if c["parent"] == "orvane"]
        events = []
        if watcher:
            for arrival, data in watcher.events:
                try:
                    events.append((arrival, json.loads(data)))
                except ValueError:
                    pass
        return took, commands, os.path.getsize(os.path.join(folder, mp4[0])), events, answered

    last_alone = {}

    def by_hand(commands):
        fresh_folder()
        start = time.perf_counter()
        for command in commands:
            began = time.perf_counter()
            subprocess.run(command["argv"], cwd=command["cwd"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            last_alone[os.path.basename(command["argv"][0])] = time.perf_counter() - began
        return time.perf_counter() - start

    def merged_alone(url):
        """yt-dlp by itself, told to take the H.264 and AAC streams and merge
        them into an MP4: the least any program could do for this item."""
        fresh_folder()
        start = time.perf_counter()
        subprocess.run([real["yt-dlp"], "--ignore-config", "-q", "--no-warnings", "-f", "v+a",
                        "--merge-output-format", "mp4", "-o", os.path.join(folder, "merged.%(ext)s"), "--", url],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        if not os.path.exists(os.path.join(folder, "merged.mp4")):
            raise RuntimeError("yt-dlp alone wrote no merged.mp4: %s" % os.listdir(folder))
        return took

    # An H.264 job starts ffprobe once after yt-dlp: what that start costs here.
    starts = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run([real["ffprobe"], "-version"], stdout=subprocess.DEVNULL, check=True)
        starts.append(time.perf_counter() - start)
    row("ffprobe -version: the start-up cost of the check of a merged MP4", starts, None, "", "ms", 1000, 0)

    rates = ((MP4_RATE, "50 Mbit/s"),) if quick else ((MP4_RATE, "50 Mbit/s"), (None, "unthrottled"))
    for rate, rate_label in rates:
        server = RateServer(media, rate)
        try:
            # H.264 + AAC: now, yt-dlp's plain merge, Orvane's download command
            # by hand, before; rotated per trial. The first job tells the
            # download command; the sides then rotate.
            now, merged, alone, before, now_size, before_size = [], [], [], [], [], []
            download = None
            for trial in range(trials):
                order = ("now", "merged", "alone", "before")
                for side in order[trial % 4:] + order[:trial % 4]:
                    if side == "merged":
                        merged.append(merged_alone(server.url + "/h264.mpd"))
                        continue
                    if side == "alone":
                        alone.append(by_hand(download))
                        continue
                    took, commands, size, _, _ = job(side, server.url + "/h264.mpd")
                    if side == "now":
                        now.append(took)
                        now_size.append(size / source_size["h264"])
                        download = [c for c in commands if os.path.basename(c["argv"][0]) == "yt-dlp"]
                    else:
                        before.append(took)
                        before_size.append(size / source_size["h264"])
            label = "MP4 of a %d s 1080p H.264 + AAC item at %s" % (seconds, rate_label)
            row(label + ": /submit (anchor: yt-dlp alone, taking the H.264 and AAC streams and merging "
                "them into an MP4)", now, merged, "job <= 1.05 x merge (ratio >= 0.95)", "s", 1, 2)
            row(label + ": /submit (anchor: its own yt-dlp command run by hand, tags included)", now, alone,
                "", "s", 1, 2)
            row(label + ", always re-encoded as before: /submit (anchor: the same download alone)",
                before, alone, "", "s", 1, 2)
            row(label + ": MP4 size / the fetched files' (anchor: the re-encode before)", now_size,
                before_size, "about 1", "x", 1, 2)

            # VP9 + Opus: the job and its commands by hand, alternately.
            jobs, hand, spacing, eta_error, eta_ratio, vp9_size = [], [], [], [], [], []
            step, ffmpeg_alone = [], []
            commands = None
            for trial in range(trials):
                # By hand first on odd trials, once the commands are known.
                if trial % 2 == 1:
                    hand.append(by_hand(commands))
                    ffmpeg_alone.append(last_alone["ffmpeg"])
                took, commands, size, events, answered = job("now", server.url + "/vp9.mpd", streams=True)
                jobs.append(took)
                vp9_size.append(size / source_size["vp9"])
                # The FFmpeg step in the job: from its re-encode's start to the answer.
                encode = [c for c in commands if os.path.basename(c["argv"][0]) == "ffmpeg"]
                step.append(answered - encode[-1]["t"])
                if trial % 2 == 0:
                    hand.append(by_hand(commands))
                    ffmpeg_alone.append(last_alone["ffmpeg"])
                converting = [(t, e) for t, e in events if e.get("status") == "converting"]
                spacing += [b[0] - a[0] for a, b in zip(converting, converting[1:])]
                first = next(((t, e) for t, e in converting
                              if isinstance(e.get("percent"), (int, float)) and e["percent"] >= 10
                              and eta_seconds(e.get("eta", "")) is not None), None)
                if first:
                    predicted, actual = eta_seconds(first[1]["eta"]), answered - first[0]
                    eta_error.append(predicted - actual)
                    eta_ratio.append(predicted / actual if actual > 0 else float("nan"))
            label = "MP4 of a %d s 1080p VP9 + Opus item at %s" % (seconds, rate_label)
            row(label + ": /submit (anchor: its yt-dlp and FFmpeg commands run by hand)", jobs, hand,
                "1.00 within noise", "s", 1, 2)
            row(label + ": from the re-encode's start to the answer (anchor: the same FFmpeg run alone)",
                step, ffmpeg_alone, "1.00 within noise", "s", 1, 2)
            row(label + ": spacing of converting events (anchor: the 0.3 s period)", spacing, [0.3],
                "", "ms", 1000, 0)
            row(label + ": first time left after 10 %, minus the real time left", eta_error, None,
                "near 0", "s", 1, 1)
            row(label + ": first time left after 10 %, over the real time left", eta_ratio, None,
                "near 1", "x", 1, 2)
            row(label + ": MP4 size / the fetched files'", vp9_size, None, "", "x", 1, 2)
        except (RuntimeError, subprocess.CalledProcessError) as failure:
            print("  %s" % failure, file=sys.stderr)
        finally:
            server.close()


# ---------------------------------------------------------------- the queue's pipeline

def playlist_media():
    """A 4-minute AAC song (192 kbit/s) and a JPEG cover, made once and kept."""
    folder = os.path.join(tempfile.gettempdir(), "orvane-bench-playlist-%d" % os.getuid())
    stamp = os.path.join(folder, "done")
    if os.path.exists(stamp):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, args in (("song.m4a", ["-f", "lavfi", "-i", "sine=frequency=440:duration=240:sample_rate=44100",
                                     "-f", "lavfi", "-i", "sine=frequency=660:duration=240:sample_rate=44100",
                                     "-filter_complex", "amerge=inputs=2", "-c:a", "aac", "-b:a", "192k"]),
                       ("thumb.jpg", ["-f", "lavfi", "-i", "testsrc2=size=1280x720", "-frames:v", "1"])):
        subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args,
                        os.path.join(folder, name)], check=True, timeout=600)
    open(stamp, "w").close()
    return folder


def song_pages(folder, base, count):
    """count pages, each a different song (its own title) of the same media."""
    urls = []
    for i in range(count):
        with open(os.path.join(folder, "song-%d.html" % i), "w") as f:
            f.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Song %d</title>'
                    '<script type="application/ld+json">{"@context": "https://schema.org", '
                    '"@type": "VideoObject", "name": "Playlist song %d", "uploadDate": "2024-01-01", '
                    '"contentUrl": "%s/song.m4a", "thumbnailUrl": "%s/thumb.jpg"}</script>'
                    '</head><body></body></html>' % (i, i, base, base))
        urls.append("%s/song-%d.html" % (base, i))
    return urls


def ytdlp_alone_command(download, urls, folder):
    """Orvane's own yt-dlp download command (its options), given every link
    at once and writing into `folder`: yt-dlp alone with the same options."""
    argv, out = list(download["argv"]), []
    i = 1
    while i < len(argv):
        arg = argv[i]
        if arg == "--load-info-json":
            i += 2
            continue
        if arg == "--":
            break
        if arg == "-o":
            out += ["-o", os.path.join(folder, "%(autonumber)s %(title)s.%(ext)s")]
            i += 2
            continue
        out.append(arg)
        i += 1
    return [argv[0], *out, "--", *urls]


def bench_queue_pipeline(binary, work, trials, count, before=None):
    """Ten links through the queue, from the first POST /queue to the last
    item saved, against yt-dlp alone given the same ten links in one run with
    Orvane's own options, in alternating pairs: ten 4-minute songs to MP3 with
    cover, and ten short VP9 + Opus videos to MP4 (a re-encode each; yt-dlp
    alone runs Orvane's own FFmpeg command after each item through --exec).
    Both at 50 Mbit/s. With `before` (another build of Orvane), that build's
    queue is a third side of each round.
    """
    real = {name: shutil.which(name) for name in ("yt-dlp", "ffmpeg", "ffprobe")}
    if not all(real.values()):
        return
    copies = {}
    for side, program in (("now", binary), ("before", before)):
        if not program:
            continue
        tools = os.path.join(work, "queue-pipeline-" + side)
        os.makedirs(tools, exist_ok=True)
        copies[side] = shutil.copy(program, os.path.join(tools, "orvane"))
        for name in ("yt-dlp", "ffmpeg"):
            with open(os.path.join(tools, name), "w") as f:
                f.write(WRAPPER.replace("REAL", repr(real[name])))
            os.chmod(os.path.join(tools, name), 0o755)
        os.symlink(real["ffprobe"], os.path.join(tools, "ffprobe"))
    log = os.path.join(work, "queue-commands.log")
    env = dict(NO_DISPLAY, BENCH_COMMAND_LOG=log)
    folder = os.path.join(work, "queue-out")

    def fresh_folder():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

    def through_queue(urls, fmt, side="now"):
        """Seconds from the first POST to the last item saved, and the commands."""
        fresh_folder()
        open(log, "w").close()
        o = orvane(copies[side], work, env=env)
        try:
            time.sleep(0.5)  # start-up's own work (the tools' versions) is over
            start = time.perf_counter()
            for url in urls:
                post("/queue", {"url": url, "save_path": folder, "format": fmt, "embed_art": "yes",
                                "quality": "720"})
            items = []
            while True:
                items = json.loads(urlopen_json("/queue"))["items"]
                if len(items) == len(urls) and all(i["state"] in ("done", "failed", "cancelled") for i in items):
                    break
                time.sleep(0.01)
            took = time.perf_counter() - start
        finally:
            o.close()
        failed = [i for i in items if i["state"] != "done"]
        if failed:
            raise RuntimeError("a queued %s failed: %s" % (fmt, failed[0].get("details") or failed[0]["error"]))
        return took, [c for c in map(json.loads, open(log)) if c["parent"] == "orvane"]

    def alone(argv):
        fresh_folder()
        start = time.perf_counter()
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start

    media = playlist_media()
    server = RateServer(media, MP4_RATE)
    try:
        # The MP3 playlist.
        urls = song_pages(media, server.url, count)
        queued, by_ytdlp, earlier = [], [], []
        command = None
        for trial in range(trials):
            # A B, B A, ...: neither side always runs on the caches the other warmed.
            for side in rounds(trial, command is None, "before" in copies):
                if side == "before":
                    earlier.append(through_queue(urls, "mp3", "before")[0])
                elif side == "queue":
                    took, commands = through_queue(urls, "mp3")
                    queued.append(took)
                    downloads = [c for c in commands if os.path.basename(c["argv"][0]) == "yt-dlp"
                                 and "--progress-template" in c["argv"]]
                    command = ytdlp_alone_command(downloads[0], urls, folder)
                else:
                    by_ytdlp.append(alone(command))
        row("queue of %d 4-minute songs to MP3 with cover at 50 Mbit/s, first POST to last saved "
            "(anchor: yt-dlp alone, the %d links in one run, Orvane's options)" % (count, count),
            queued, by_ytdlp, "<= 0.6 x yt-dlp alone (ratio >= 1.67)", "s", 1, 2)
        if earlier:
            row("the same queue through the earlier build (anchor: yt-dlp alone, as above)", earlier,
                by_ytdlp, "", "s", 1, 2)
    except (RuntimeError, subprocess.CalledProcessError) as failure:
        print("  %s" % failure, file=sys.stderr)
    finally:
        server.close()

    # The MP4 playlist: short VP9 + Opus items, each re-encoded to H.264 + AAC.
    seconds = 5
    media = mp4_media(seconds)
    server = RateServer(media, MP4_RATE)
    try:
        urls = ["%s/vp9.mpd?item=%d" % (server.url, i) for i in range(count)]
        queued, by_ytdlp, earlier = [], [], []
        command = None
        for trial in range(trials):
            for side in rounds(trial, command is None, "before" in copies):
                if side == "before":
                    earlier.append(through_queue(urls, "mp4", "before")[0])
                elif side == "queue":
                    took, commands = through_queue(urls, "mp4")
                    queued.append(took)
                    downloads = [c for c in commands if os.path.basename(c["argv"][0]) == "yt-dlp"
                                 and "--progress-template" in c["argv"]]
                    encode = next(c for c in commands if os.path.basename(c["argv"][0]) == "ffmpeg"
                                  and "-i" in c["argv"] and "libx264" in c["argv"])
                    argv = list(encode["argv"])
                    argv[argv.index("-i") + 1] = "{}"
                    argv[-1] = "{}.mp4"
                    shell = " ".join(a if a in ("{}", "{}.mp4") else shlex_quote(a) for a in argv)
                    command = ytdlp_alone_command(downloads[0], urls, folder)
                    command[1:1] = ["--exec", "after_move:" + shell]
                else:
                    by_ytdlp.append(alone(command))
        row("queue of %d %d s 1080p VP9 + Opus items to MP4 (re-encoded) at 50 Mbit/s, first POST to last "
            "saved (anchor: yt-dlp alone, the %d links in one run, Orvane's options and FFmpeg command)"
            % (count, seconds, count), queued, by_ytdlp, "less", "s", 1, 2)
        if earlier:
            row("the same MP4 queue through the earlier build (anchor: yt-dlp alone, as above)", earlier,
                by_ytdlp, "", "s", 1, 2)
    except (RuntimeError, subprocess.CalledProcessError, StopIteration) as failure:
        print("  the MP4 queue: %r" % failure, file=sys.stderr)
    finally:
        server.close()


def rounds(trial, first, with_before):
    """The order of the sides in one round: the queue first until its
    commands are known, then rotated, so no side always runs on the caches
    another warmed."""
    sides = ["queue", "alone"] + (["before"] if with_before else [])
    if first:
        return sides
    shift = trial % len(sides)
    return sides[shift:] + sides[:shift]


def shlex_quote(text):
    import shlex
    return shlex.quote(text)


def urlopen_json(path):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    conn.request("GET", path)
    text = conn.getresponse().read().decode()
    conn.close()
    return text


def thread_count(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("Threads:"):
            return int(line.split()[1])
    return 0


def bench_thousand(binary, work, trials, count, server):
    """Memory, threads and GET /queue p99 with 1000 queued items and 1000
    history entries (the first item's lookup never answers, so nothing
    moves while measured), against an Orvane with neither."""
    full = os.path.join(work, "thousand-full")
    empty = os.path.join(work, "thousand-empty")
    figures = {"rss": [], "threads": [], "p99": [], "rss0": [], "threads0": [], "p990": []}

    def p99(path):
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
        for _ in range(5):
            conn.request("GET", path)
            conn.getresponse().read()
        times = []
        for _ in range(count):
            start = time.perf_counter()
            conn.request("GET", path)
            conn.getresponse().read()
            times.append(time.perf_counter() - start)
        conn.close()
        times.sort()
        return times[min(len(times) - 1, int(len(times) * 0.99))]

    for _ in range(trials):
        for folder, entries, queued, suffix in ((full, 1000, 1000, ""), (empty, 0, 0, "0")):
            shutil.rmtree(folder, ignore_errors=True)
            page_state(folder, entries, queued)
            if queued:
                with open(os.path.join(folder, "queue.json")) as f:
                    document = json.load(f)
                for i, item in enumerate(document["items"]):
                    item["url"] = server.url + "/hang/v%d" % i
                with open(os.path.join(folder, "queue.json"), "w") as f:
                    json.dump(document, f)
            o = orvane(binary, folder, keep_state=True)
            try:
                time.sleep(0.5)
                figures["p99" + suffix].append(p99("/queue"))
                figures["rss" + suffix].append(memory(o.pid)["rss"])
                figures["threads" + suffix].append(thread_count(o.pid))
            finally:
                o.close()
    row("RSS with 1000 queued and 1000 in history (anchor: neither)", figures["rss"], figures["rss0"], "",
        "MB", 1 / 1024, 1)
    row("threads with 1000 queued and 1000 in history (anchor: neither)", figures["threads"],
        figures["threads0"], "", "", 1, 0)
    row("GET /queue p99 with 1000 queued and 1000 in history (anchor: GET /queue with neither)",
        figures["p99"], figures["p990"], "< 5 ms", "ms", 1000, 2)


def page_state(folder, history_entries, queued):
    """queue.json and history.json for a page with this many items."""
    os.makedirs(folder, exist_ok=True)
    entries = [{"id": "h%04d" % i, "title": "History entry %d with a title of a usual length" % i,
                "url": "https://www.youtube.com/watch?v=h%04d" % i, "format": "mp3", "quality": "720",
                "file": os.path.join(folder, "entry %d.mp3" % i), "size": 4000000 + i,
                "finished": 1767225600 - i * 60, "outcome": "done", "error": None}
               for i in range(history_entries)]
    items = [{"id": "q%04d" % i, "url": "https://www.youtube.com/watch?v=q%04d" % i,
              "title": "Queued link %d" % i, "thumbnail": "", "format": "mp4", "quality": "1080",
              "embed_art": "yes", "save_path": folder, "state": "queued"} for i in range(queued)]
    with open(os.path.join(folder, "history.json"), "w") as f:
        json.dump({"entries": entries}, f)
    with open(os.path.join(folder, "queue.json"), "w") as f:
        json.dump({"items": items}, f)


def bench_page_ready(binary, work, trials):
    """The page in headless Chromium with 1000 history entries and 50 queued
    links, against the same page with none (the anchor). A yt-dlp stand-in
    that never ends keeps the first link running and the rest waiting."""
    packages = os.path.join(os.path.dirname(os.path.dirname(binary)), "browser-packages")
    if not (shutil.which("node") and shutil.which("chromium") and os.path.isdir(packages)):
        print("  page in Chromium: skipped (node, chromium and the browser tests' packages are needed)",
              file=sys.stderr, flush=True)
        return
    tools = os.path.join(work, "page-tools")
    os.makedirs(tools, exist_ok=True)
    with open(os.path.join(tools, "yt-dlp"), "w") as f:
        f.write("#!/bin/sh\ncase \"$1\" in --version) echo 2099.01.01;; *) exec sleep 600;; esac\n")
    os.chmod(os.path.join(tools, "yt-dlp"), 0o755)
    results = {}
    for name, entries, queued in (("full", 1000, 50), ("empty", 0, 0)):
        folder = os.path.join(work, "page-" + name)
        page_state(folder, entries, queued)
        o = Server([binary], env=dict(orvane_env(work), PATH=os.pathsep.join([tools, orvane_env(work)["PATH"]])),
                   cwd=folder)
        try:
            out = subprocess.run(["node", os.path.join(HERE, "page_ready.mjs"), packages, str(trials),
                                  str(max(queued - 1, 0))],
                                 stdout=subprocess.PIPE, text=True, timeout=300, check=True).stdout
            results[name] = json.loads(out.strip().splitlines()[-1])
        finally:
            # Asked to end first, so that it ends the stand-ins it started.
            with contextlib.suppress(OSError, http.client.HTTPException):
                conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
                conn.request("POST", "/shutdown-server", b"", {"Origin": "http://127.0.0.1:%d" % PORT})
                conn.getresponse()
            o.proc.wait(10)
            o.close()
    full, empty = results["full"], results["empty"]
    row("page ready in Chromium, 50 queued + 1000 in history (anchor: none)", full["ready"], empty["ready"],
        "<= 50 ms", "ms", 1, 1)
    row("opening the history of 1000 entries (anchor: an empty one)", full["history"], empty["history"],
        "", "ms", 1, 1)
    row("one letter in the history's search, 1000 entries", full["search"], None, "", "ms", 1, 1)


def bench_line_splitter():
    exe = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ARGS.binary))),
                       "bench", "orvane_bench")
    if not os.path.exists(exe):
        return
    out = subprocess.run([exe, "--line-splitter"], capture_output=True, text=True, timeout=120).stdout
    for line in out.splitlines():
        match = re.match(r"line splitter, (\d+) MiB '\\r' stream: ([\d.]+) ns/byte; scan: ([\d.]+)",
                         line)
        if match:
            row("line splitter, %s MiB stream of '\\r' lines, ns per byte (anchor: a plain scan)"
                % match.group(1), [float(match.group(2))], [float(match.group(3))],
                "linear", "ns", 1, 3)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--quick", action="store_true", help="fewer trials, for CI logs")
    parser.add_argument("--results", help="also put the table into this file (bench/RESULTS.md)")
    parser.add_argument("--before", help="an earlier build of orvane: a third side of the queue group")
    parser.add_argument("--only", help="comma-separated groups to measure: start, requests, load, cpu, "
                        "delay, pipeline, kept, lists, mp4, display, splitter, page, queue, thousand (all when not given)")
    ARGS = parser.parse_args()
    binary = os.path.abspath(ARGS.binary)
    quick = ARGS.quick
    trials = 3 if quick else 9
    work = tempfile.mkdtemp(prefix="orvane-bench-")
    media = make_media.generate(os.path.join(tempfile.gettempdir(), "orvane-bench-media-%d" % os.getuid()))
    server = media_server.start(media)
    try:
        print("measuring (%s trials per figure)..." % trials, file=sys.stderr, flush=True)
        groups = {
            "start": lambda: bench_start_and_memory(binary, work, trials),
            "requests": lambda: bench_requests(binary, work, trials, 50 if quick else 200, 3 if quick else 10),
            "load": lambda: bench_load(binary, work, 2 if quick else 5, 2 if quick else 5, server),
            "cpu": lambda: bench_download_cpu(binary, work, 1 if quick else 3, server),
            "delay": lambda: bench_progress_delay(binary, work, 20 if quick else 60),
            "pipeline": lambda: bench_pipeline(binary, work, 2 if quick else 6, server),
            "kept": lambda: bench_kept_information(binary, work, 1 if quick else 5, server),
            "lists": lambda: bench_lists(binary, work, 1 if quick else 5, 100 if quick else 500, server),
            "mp4": lambda: bench_mp4(binary, work, 1 if quick else 3, quick),
            "display": lambda: bench_display_memory(binary, work, 1 if quick else 3),
            "splitter": bench_line_splitter,
            "page": lambda: bench_page_ready(binary, work, 3 if quick else 9),
            # The big figures of the queue only in a full run: CI stays short.
            "queue": lambda: None if quick else bench_queue_pipeline(binary, work, 4, 10, ARGS.before),
            "thousand": lambda: bench_thousand(binary, work, 1 if quick else 3, 100 if quick else 500, server),
        }
        for name, measure in groups.items():
            if not ARGS.only or name in ARGS.only.split(","):
                measure()
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    text = table(os.cpu_count(), quick)
    print()
    print(text)
    if ARGS.results:
        write_results(ARGS.results, text)


if __name__ == "__main__":
    main()
