"""500 connections at once, progress streams and page loads, while a
throttled download runs: the page still loads, the download finishes, and
the threads of all those connections are gone afterwards.

Loopback only, bounded in count (CONNECTIONS) and time (LOAD_TIME_LIMIT);
the figures go to stderr for the record, nothing is asserted about speed.
"""

import asyncio
import sys
import threading
import time
import unittest

from fault_support import FaultTestCase, thread_count
from orvane_e2e import Background, stream_during

CONNECTIONS = 500
STREAMS = 350            # the rest load the page, three times per connection
LOAD_TIME_LIMIT = 120    # seconds for the whole load, whatever happens
HOST = b"Host: 127.0.0.1:5000\r\n"


async def _read_response(reader):
    """Status and body of one response; chunked or with a length."""
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    headers = {line.split(b":", 1)[0].strip().lower(): line.split(b":", 1)[1].strip()
               for line in head.split(b"\r\n")[1:] if b":" in line}
    if headers.get(b"transfer-encoding") == b"chunked":
        body = b""
        while True:
            size = int((await reader.readuntil(b"\r\n")).strip(), 16)
            body += (await reader.readexactly(size + 2))[:size]
            if size == 0:
                return status, body
    return status, await reader.readexactly(int(headers.get(b"content-length", b"0")))


async def _stream(results):
    reader, writer = await asyncio.open_connection("127.0.0.1", 5000)
    results["open"] += 1
    try:
        writer.write(b"GET /progress-stream HTTP/1.1\r\n" + HOST + b"\r\n")
        status, body = await _read_response(reader)
        results["streams"].append((status, body.count(b"\n\n")))
    finally:
        writer.close()
        results["open"] -= 1


async def _page_loads(results):
    reader, writer = await asyncio.open_connection("127.0.0.1", 5000)
    results["open"] += 1
    try:
        for _ in range(3):  # kept alive between loads
            writer.write(b"GET / HTTP/1.1\r\n" + HOST + b"\r\n")
            status, body = await _read_response(reader)
            results["pages"].append((status, b'id="download-form"' in body))
            await asyncio.sleep(0.2)
    finally:
        writer.close()
        results["open"] -= 1


async def _load(results):
    jobs = [_stream(results) for _ in range(STREAMS)]
    jobs += [_page_loads(results) for _ in range(CONNECTIONS - STREAMS)]
    outcomes = await asyncio.wait_for(asyncio.gather(*jobs, return_exceptions=True), LOAD_TIME_LIMIT)
    results["errors"] = [repr(o) for o in outcomes if isinstance(o, BaseException)]


class LoadTest(FaultTestCase):

    def test_500_connections_during_a_throttled_download(self):
        pid = self.app.proc.pid
        self.assertEqual(self.app.get("/", timeout=10)[0], 200)
        time.sleep(0.5)
        baseline = thread_count(pid)

        folder = self.app.new_folder()
        job = Background(lambda: self.app.submit(url=self.page("audio-nothumb.html", slow=True),
                                                 save_path=folder, format="mp3", embed_art="no"))
        stream_during(self.app, job, lambda raw: True)  # the download has begun

        peak = [baseline]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                peak[0] = max(peak[0], thread_count(pid))
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        results = {"open": 0, "streams": [], "pages": [], "errors": []}
        loader = threading.Thread(target=lambda: asyncio.run(_load(results)), daemon=True)
        started = time.monotonic()
        loader.start()
        # The page, asked for in the middle of the load.
        while results["open"] < CONNECTIONS // 2 and loader.is_alive():
            time.sleep(0.01)
        asked = time.monotonic()
        status, _, page = self.app.get("/", timeout=60)
        page_time = time.monotonic() - asked
        self.assertEqual(status, 200)
        self.assertIn(b'id="download-form"', page)

        body = job.wait()
        loader.join(LOAD_TIME_LIMIT + 10)
        load_time = time.monotonic() - started
        self.assertFalse(loader.is_alive(), "the load did not end")
        self.assertEqual(results["errors"], [])
        self.assert_result(body, folder, "Bare Song.mp3")
        self.assertEqual(len(results["streams"]), STREAMS)
        self.assertEqual({s for s, _ in results["streams"]}, {200})
        self.assertEqual(len(results["pages"]), 3 * (CONNECTIONS - STREAMS))
        self.assertEqual(set(results["pages"]), {(200, True)})
        self.assert_idle()

        # Every connection's thread ends once its connection has closed.
        deadline = time.monotonic() + 30
        while thread_count(pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        sampling.set()
        sampler.join(10)
        self.assertFalse(sampler.is_alive(), "the thread sampler did not stop")
        after = thread_count(pid)
        events = sum(n for _, n in results["streams"])
        print(f"\nload: {CONNECTIONS} connections ({STREAMS} streams, {events} events; "
              f"{len(results['pages'])} page loads) in {load_time:.1f} s; threads "
              f"{baseline} before, {peak[0]} at the peak, {after} after; "
              f"page during the load in {page_time * 1000:.0f} ms", file=sys.stderr)
        self.assertLessEqual(after, baseline, "threads of finished connections are left")


if __name__ == "__main__":
    unittest.main()
