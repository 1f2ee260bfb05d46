"""GET /progress-stream while real, throttled downloads run."""

import http.client
import json
import os
import re
import time
import unittest

from orvane_e2e import (HERE, IDLE_EVENT_JSON, Background, OrvaneTestCase, descendants,
                        error_message, isolated_orvane, parse_event, parse_result,
                        stream_during)


def _is_downloader(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"yt-dlp" in f.read()
    except OSError:
        return False

SPEED_RE = re.compile(r"\d+\.\d (KB|MB)/s")
ETA_RE = re.compile(r"(\d+m )?\d+s")


class ProgressStreamTest(OrvaneTestCase):

    def slow_download(self, page, folder, **fields):
        return Background(lambda: self.app.submit(url=self.page(page, slow=True),
                                                  save_path=folder, format="mp3", **fields))

    def test_idle_stream_is_empty(self):
        status, content_type, events = self.app.progress_events(timeout=10)
        self.assertEqual(status, 200)
        self.assertEqual(content_type.replace(" ", "").lower(), "text/event-stream;charset=utf-8")
        self.assertEqual(events, [])

    def test_throttled_download_is_reported_until_idle(self):
        folder = self.app.new_folder()
        job = self.slow_download("audio.html", folder, embed_art="yes")
        status, content_type, events = stream_during(self.app, job)
        body = job.wait()
        self.assertIsNone(job.error)
        self.assert_result(body, folder, "Short Song.mp3")
        self.assertEqual(status, 200)
        self.assertTrue(content_type.startswith("text/event-stream"), content_type)

        parsed = []
        for raw in events:
            event = parse_event(raw)
            self.assertIsNotNone(event, f"malformed event {raw!r}")
            parsed.append(event)
        self.assertEqual(events[0], "data: " + IDLE_EVENT_JSON + "\n\n")

        statuses = [record["status"] for record, _ in parsed]
        self.assertLessEqual(set(statuses), {"downloading", "processing"})
        downloading = [record for record, _ in parsed if record["status"] == "downloading"]
        percents = [record["percent"] for record in downloading]
        self.assertEqual(percents, sorted(percents), "percent went backwards within one file")
        self.assertGreaterEqual(len({p for p in percents if 0 < p < 100}), 3,
                                f"too few progress steps: {percents}")
        self.assertTrue(any(SPEED_RE.fullmatch(r["speed"]) for r in downloading),
                        [r["speed"] for r in downloading])
        self.assertTrue(any(ETA_RE.fullmatch(r["eta"]) for r in downloading),
                        [r["eta"] for r in downloading])
        # The finished file moves the record to processing at 100, and
        # nothing is downloaded after it.
        self.assertIn("processing", statuses, "no event after the file had finished")
        first_processing = statuses.index("processing")
        self.assertNotIn("downloading", statuses[first_processing:])
        self.assertEqual(parsed[first_processing][1], "100")

        # The stream ended because the record is idle again.
        self.assert_idle()

    def test_second_download_is_refused_while_one_runs(self):
        first_folder = self.app.new_folder()
        second_folder = self.app.new_folder()
        job = self.slow_download("audio-nothumb.html", first_folder, embed_art="no")
        refusal = {}

        def on_event(raw):
            event = parse_event(raw)
            if event and "body" not in refusal and 0 < event[0]["percent"] < 60:
                refusal["before"] = event[0]["percent"]
                refusal["body"] = self.app.submit(url=self.page("audio.html"),
                                                  save_path=second_folder, format="mp3")
                refusal["after"] = []
            elif event and "after" in refusal and event[0]["status"] == "downloading":
                refusal["after"].append(event[0]["percent"])

        stream_during(self.app, job, on_event)
        first = job.wait()
        self.assertIn("body", refusal, "the throttled download gave no progress to interrupt")
        self.assertEqual(error_message(refusal["body"]), "Another download is already running.")
        # The refused request touched neither the record nor the folders.
        self.assertTrue(all(p >= refusal["before"] for p in refusal["after"]), refusal)
        self.assertFalse(os.path.exists(second_folder))
        self.assert_result(first, first_folder, "Bare Song.mp3")
        with open(self.app.path("config.json"), encoding="ascii") as f:
            self.assertEqual(json.load(f), {"default_path": first_folder})


class QueueItemProgressTest(OrvaneTestCase):

    def test_a_two_part_video_names_the_stream_it_fetches(self):
        # The slow HLS site: the picture, a pause, then the sound.
        status, _, body = self.app.post_form("/queue", {
            "url": self.page("video.html", slow=True), "save_path": self.app.new_folder(),
            "format": "mp4", "quality": "720"})
        self.assertEqual(status, 200, body)
        item_id = json.loads(body)["id"]
        seen = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            item = next(i for i in json.loads(self.app.get("/queue", timeout=10)[2])["items"]
                        if i["id"] == item_id)
            state = (item["state"], item["stream"])
            if not seen or seen[-1] != state:
                seen.append(state)
            self.assertNotIn("Unknown", item["speed"])
            self.assertFalse(item["speed"].endswith("x"), item)
            if item["state"] in ("done", "failed", "cancelled"):
                break
            time.sleep(0.05)
        self.assertEqual(seen[-1], ("done", None), seen)
        streams = [stream for _, stream in seen if stream]
        # Picture first, then sound, and never the picture again.
        self.assertEqual(streams[:1], ["video"], seen)
        self.assertIn("audio", streams, seen)
        self.assertNotIn("video", streams[streams.index("audio"):], seen)


class ShutdownDuringDownloadTest(OrvaneTestCase):

    def test_shutdown_while_a_download_runs(self):
        job = Background(lambda: self.app.submit(
            url=self.page("audio.html", slow=True), save_path=self.app.new_folder(),
            format="mp3", embed_art="yes"))

        def downloading(raw):
            event = parse_event(raw)
            return event is not None and event[0]["percent"] > 0

        _, _, events = stream_during(self.app, job, downloading)
        self.assertTrue(events and downloading(events[-1]), "no progress before the shutdown")
        downloaders = [pid for pid, _ in descendants(self.app.proc.pid) if _is_downloader(pid)]
        self.assertTrue(downloaders, "no yt-dlp child during the download")
        # Not through app.shutdown(), which ends leftover children itself.
        try:
            conn = http.client.HTTPConnection("127.0.0.1", 5000, timeout=10)
            conn.request("POST", "/shutdown-server", body=b"")
            conn.getresponse()
        except (OSError, http.client.HTTPException):
            pass  # no answer is expected
        self.assertEqual(self.app.proc.wait(10), 0)
        # The download is cancelled first, so yt-dlp is gone with orvane.
        self.assertFalse([pid for pid in downloaders if os.path.exists(f"/proc/{pid}") and _is_downloader(pid)],
                         "yt-dlp outlived orvane")
        # And the pending /submit is answered as a cancelled download.
        job.wait(30)
        self.assertIsNone(job.error)
        self.assertEqual(error_message(job.result), "The download was cancelled.")


class ScriptedProgressTest(unittest.TestCase):
    """Exact progress sequences from a stand-in yt-dlp (scripted_ytdlp.py):
    the real one cannot be steered into them."""

    def test_reports_become_records(self):
        stand_in = {"yt-dlp": os.path.join(HERE, "scripted_ytdlp.py")}
        with isolated_orvane(self, ["ffmpeg", "ffprobe"], stand_in) as app:
            folder = app.new_folder()
            job = Background(lambda: app.submit(url="http://127.0.0.1:9/item", save_path=folder,
                                                format="mp3", embed_art="no"))
            _, _, events = stream_during(app, job)
            body = job.wait()
            name = "Scripted Song.mp3"
            self.assertEqual(parse_result(body), (name, os.path.join(folder, name)))

        states = []
        for raw in events:
            event = parse_event(raw)
            self.assertIsNotNone(event, f"malformed event {raw!r}")
            record, percent = event
            state = (record["status"], percent, record["speed"], record["eta"])
            if not states or states[-1] != state:
                states.append(state)
        self.assertEqual(states, [
            ("downloading", "0", "0 KB/s", "Calculating"),   # the reset
            ("downloading", "0", "", "Unknown"),  # "nan%" is no percentage, "Unknown B/s" no speed
            ("downloading", "25.0", "1.5 MB/s", "2m 5s"),
            ("downloading", "25.0", "1.5 MB/s", "2m 0s"),    # nor is an infinite one
            ("processing", "100", "1.5 MB/s", "2m 0s"),      # first file finished
            ("downloading", "25.0", "2.0 KB/s", "0s"),       # estimated total
            ("processing", "100", "2.0 KB/s", "0s"),
        ])


if __name__ == "__main__":
    unittest.main()
