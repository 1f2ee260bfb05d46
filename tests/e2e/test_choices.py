"""The download choices with the real yt-dlp and FFmpeg: subtitles (embedded,
beside the file, a 429 that leaves the video saved, and the retry), the
original audio and the MP3 bitrate, a part of a video, split chapters, name
templates with hostile titles, and SponsorBlock against a stand-in of its
segments API on 127.0.0.1.

The site here is a small one of this module's own: pages with <video> and
<track> elements, whose subtitle files a switch can make answer 429.
"""

import hashlib
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from orvane_e2e import Orvane, listing, probe  # first: it finds the fixtures' modules
from orvane_process import wait_for  # noqa: E402
from test_signin_cookies import current_ytdlp_folder  # noqa: E402

FINISHED = ("done", "failed", "cancelled")
CLIP_SECONDS = 8
CHAPTERS = (("Opening", 0, 3), ("Middle", 3, 6), ("Closing", 6, 8))
HOSTILE_TITLE = '../..\\%(id)s: "Mix" <1>'
VTT = "WEBVTT\n\n00:00:00.500 --> 00:00:02.000\n{text}\n\n00:00:03.000 --> 00:00:05.000\n{text} again\n"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def make_site(folder):
    """The clip (H.264 + AAC, and a copy with three chapters), a song (AAC) and the pages."""
    meta = os.path.join(folder, "chapters.txt")
    with open(meta, "w", encoding="utf-8") as f:
        f.write(";FFMETADATA1\n")
        for title, start, end in CHAPTERS:
            f.write(f"[CHAPTER]\nTIMEBASE=1/1000\nSTART={start * 1000}\nEND={end * 1000}\ntitle={title}\n")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=160x90:rate=10:duration={CLIP_SECONDS}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={CLIP_SECONDS}", "-i", meta,
           "-map", "0:v", "-map", "1:a", "-map_chapters", "2", "-c:v", "libx264", "-g", "10",
           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart",
           os.path.join(folder, "chaptered.mp4"))
    ffmpeg("-i", os.path.join(folder, "chaptered.mp4"), "-map", "0", "-map_chapters", "-1", "-c", "copy",
           os.path.join(folder, "clip.mp4"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=6", "-c:a", "aac", "-b:a", "128k",
           os.path.join(folder, "song.m4a"))
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:duration=1", "-frames:v", "1", "-c:v", "mjpeg",
           os.path.join(folder, "thumb.jpg"))
    for lang, text in (("en", "Hello"), ("de", "Hallo")):
        with open(os.path.join(folder, lang + ".vtt"), "w", encoding="utf-8") as f:
            f.write(VTT.format(text=text))

    def page(name, title, media, tracks="subs/", kind="video"):
        track_lines = "".join(f'<track kind="subtitles" srclang="{lang}" src="{tracks}{lang}.vtt">'
                              for lang in ("en", "de")) if tracks else ""
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(f"<!DOCTYPE html><html><head><title>{title}</title></head><body>"
                    f'<{kind} controls><source src="{media}" type="{"video/mp4" if kind == "video" else "audio/mp4"}">'
                    f"{track_lines}</{kind.split()[0]}></body></html>")

    page("sub.html", "Sub Clip", "clip.mp4")
    page("chapters.html", "Chapter Clip", "chaptered.mp4", tracks=None)
    page("flaky.html", "Flaky Clip", "clip.mp4", tracks="flaky/")
    page("song.html", "Plain Song", "song.m4a", tracks=None, kind="audio")
    page("covered.html", "Covered Song", "song.m4a", tracks=None, kind='video poster="thumb.jpg"')
    page("hostile.html", HOSTILE_TITLE.replace("<", "&lt;").replace(">", "&gt;"), "clip.mp4", tracks=None)


class Site(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder):
        super().__init__(("127.0.0.1", 0), SiteHandler)
        self.folder = folder
        self.flaky = True  # /flaky/ subtitles answer 429
        self.requests = []
        self.segments = {}  # video id -> SponsorBlock segments
        self.url = f"http://127.0.0.1:{self.server_address[1]}"


class SiteHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, kind="application/octet-stream"):
        # FFmpeg seeks in a file it cuts: ranges are served as asked.
        ranged = self.headers.get("Range", "")
        if status == 200 and ranged.startswith("bytes="):
            first, _, last = ranged[len("bytes="):].partition("-")
            start, end = int(first or 0), int(last) if last else len(body) - 1
            total = len(body)
            body = body[start:end + 1]
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{start + len(body) - 1}/{total}")
        else:
            self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        site = self.server
        path = urllib.parse.urlparse(self.path).path
        site.requests.append(path)
        if path.startswith("/api/skipSegments/"):
            prefix = path.rsplit("/", 1)[1]
            found = [{"videoID": vid, "segments": segments} for vid, segments in site.segments.items()
                     if hashlib.sha256(vid.encode()).hexdigest().startswith(prefix)]
            self.send(200, json.dumps(found).encode(), "application/json")
            return
        if path.startswith("/flaky/"):
            if site.flaky:
                self.send(429, b"Too Many Requests", "text/plain")
                return
            path = "/subs/" + path[len("/flaky/"):]
        if path.startswith("/subs/"):
            path = "/" + path[len("/subs/"):]
        file = os.path.join(site.folder, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send(404, b"not found", "text/plain")
            return
        with open(file, "rb") as f:
            body = f.read()
        kind = {".html": "text/html; charset=utf-8", ".vtt": "text/vtt", ".mp4": "video/mp4",
                ".m4a": "audio/mp4"}.get(os.path.splitext(file)[1], "application/octet-stream")
        self.send(200, body, kind)


def packet_hashes(path):
    """The MD5 of each audio packet, as FFmpeg reads them."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "framemd5", "-"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def duration(path):
    return float(probe(path)["format"]["duration"])


def chapter_titles(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", path], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    return [(c.get("tags", {}).get("title"), round(float(c["start_time"]), 1), round(float(c["end_time"]), 1))
            for c in json.loads(out)["chapters"]]


class ChoicesCase(unittest.TestCase):
    current_ytdlp = False  # Debian's 2023.03.04, or the current release first on PATH

    @classmethod
    def setUpClass(cls):
        cls.site_dir = tempfile.mkdtemp(prefix="orvane-choices-site-")
        make_site(cls.site_dir)
        cls.site = Site(cls.site_dir)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()
        cls.site.server_close()
        shutil.rmtree(cls.site_dir, ignore_errors=True)

    def start_app(self, prepare=None):
        self.app = Orvane()
        self.app.env["ORVANE_TEST_SPONSORBLOCK_API"] = self.site.url
        if self.current_ytdlp:
            folder = current_ytdlp_folder(self.app.root)
            path = self.app.env["PATH"].split(os.pathsep)
            self.app.env["PATH"] = os.pathsep.join([path[0], folder, *path[1:]])
        if prepare:
            prepare(self.app)
        self.app.start()

    def tearDown(self):
        try:
            self.assertEqual(self.app.shutdown(), 0, self.app.log_text())
        finally:
            self.app.cleanup()

    def post_json(self, path, fields):
        status, _, body = self.app.post_form(path, fields, timeout=120)
        return status, json.loads(body)

    def queue(self, page, folder, **fields):
        form = {"url": self.site.url + "/" + page, "save_path": folder, "format": "mp4", "embed_art": "no",
                "quality": "720", **fields}
        status, answer = self.post_json("/queue", form)
        self.assertEqual(status, 200, answer)
        return answer["id"]

    def items(self):
        return {i["id"]: i for i in json.loads(self.app.get("/queue", timeout=10)[2])["items"]}

    def finished(self, ids, timeout=120):
        wait_for(lambda: all(self.items()[i]["state"] in FINISHED for i in ids), timeout, "the downloads to end")
        items = self.items()
        return [items[i] for i in ids]


class ChoicesTest(ChoicesCase):
    def setUp(self):
        self.start_app()

    def test_subtitles_embedded_beside_the_file_and_a_429_that_keeps_the_video(self):
        folder = self.app.new_folder()
        os.makedirs(folder, exist_ok=True)
        # A file of the audio's name is there already: the subtitles follow the free name.
        open(os.path.join(folder, "Sub Clip (1).mp3"), "wb").close()
        embedded = self.queue("sub.html", folder, subtitles="en,de", subtitle_mode="embed")
        beside = self.queue("sub.html", folder, format="mp3", subtitles="en", subtitle_mode="sidecar")
        flaky = self.queue("flaky.html", folder, subtitles="en", subtitle_mode="sidecar")
        video, audio, kept = self.finished([embedded, beside, flaky])
        status, _, body = self.app.post_form("/fetch-preview", {"url": self.site.url + "/sub.html"}, timeout=60)
        self.assertEqual(sorted((t["lang"], t["auto"]) for t in json.loads(body)["subtitles"]),
                         [("de", False), ("en", False)])

        self.assertEqual(video["state"], "done", video)
        self.assertEqual(sorted((t["lang"], t["name"], t["auto"]) for t in video["subtitle_tracks"]),
                         [("de", "German", False), ("en", "English", False)])
        self.assertEqual((video["subtitles"], video["subtitle_mode"], video["subtitles_failed"]),
                         ("en,de", "embed", False))
        streams = [s for s in probe(video["file"])["streams"] if s["codec_type"] == "subtitle"]
        self.assertEqual([(s["codec_name"], s["tags"].get("language")) for s in streams],
                         [("mov_text", "eng"), ("mov_text", "deu")])

        self.assertEqual(os.path.basename(audio["file"]), "Sub Clip (1) (1).mp3")
        with open(os.path.join(folder, "Sub Clip (1) (1).en.srt"), encoding="utf-8") as f:
            self.assertIn("Hello", f.read())

        # The 429 cost only the subtitles; the retry fetches them once they answer.
        self.assertEqual((kept["state"], kept["subtitles_failed"]), ("done", True), kept)
        self.assertIn("429", kept["subtitles_error"])
        self.assertTrue(os.path.isfile(kept["file"]))
        history = {e["id"]: e for e in json.loads(self.app.get("/history", timeout=10)[2])["entries"]}
        self.assertEqual(history[flaky]["subtitles_failed"], True)
        self.assertEqual((history[beside]["format"], history[beside]["subtitles"], history[beside]["embed_art"]),
                         ("mp3", "en", False))
        self.site.flaky = False
        status, answer = self.post_json("/queue/retry-subtitles", {"id": flaky})
        self.assertEqual((status, answer["subtitles_failed"]), (200, False), answer)
        self.assertTrue(os.path.isfile(os.path.splitext(kept["file"])[0] + ".en.srt"))
        self.assertEqual(self.items()[flaky]["subtitles_failed"], False)
        self.assertEqual(self.post_json("/queue/retry-subtitles", {"id": flaky})[0], 409)

    def test_original_audio_bitrate_part_chapters_and_names(self):
        folder = self.app.new_folder()
        original = self.queue("covered.html", folder, format="audio", embed_art="yes")
        low = self.queue("song.html", folder, format="mp3", mp3_bitrate="128", name_template="uploader-title")
        part = self.queue("sub.html", folder, section_start="0:02", section_end="5", exact_cuts="yes",
                          name_template="{title} part")
        split = self.queue("chapters.html", folder, split_chapters="yes", name_template="{title} split")
        hostile = self.queue("hostile.html", folder, name_template="{title} [{id}] {resolution}")
        items = self.finished([original, low, part, split, hostile])
        for item in items:
            self.assertEqual(item["state"], "done", item)
        original_item, low_item, part_item, split_item, hostile_item = items

        # The AAC stream exactly as the site had it, in an .m4a.
        self.assertEqual(os.path.splitext(original_item["file"])[1], ".m4a")
        self.assertEqual(packet_hashes(original_item["file"]), packet_hashes(os.path.join(self.site_dir, "song.m4a")))
        self.assertTrue(original_item["audio_detail"].startswith("M4A \u00b7 AAC"), original_item)
        cover = [s for s in probe(original_item["file"])["streams"] if s["codec_type"] == "video"]
        self.assertEqual([(s["width"], s["height"], s["disposition"]["attached_pic"]) for s in cover], [(180, 180, 1)])
        bitrate = int(probe(low_item["file"])["streams"][0]["bit_rate"])
        self.assertAlmostEqual(bitrate / 1000, 128, delta=8)
        self.assertEqual((low_item["mp3_bitrate"], low_item["name_template"]), ("128", "uploader-title"))

        self.assertAlmostEqual(duration(part_item["file"]), 3, delta=0.5)
        self.assertEqual((part_item["section_start"], part_item["section_end"]), ("0:02", "5"))

        chapters_folder = split_item["chapters"]
        self.assertEqual(chapters_folder, os.path.splitext(split_item["file"])[0])
        files = sorted(listing(chapters_folder))
        self.assertEqual(files, ["01 - Opening.mp4", "02 - Middle.mp4", "03 - Closing.mp4"])
        tags = probe(os.path.join(chapters_folder, files[1]))["format"]["tags"]
        self.assertEqual((tags.get("track"), tags.get("title")), ("2/3", "Middle"))
        self.assertAlmostEqual(duration(os.path.join(chapters_folder, files[1])), 3, delta=0.6)

        # The title's characters are never template syntax, and nothing leaves the folder.
        self.assertEqual(os.path.dirname(hostile_item["file"]), folder)
        name = os.path.basename(hostile_item["file"])
        # The generic site tells no resolution: that field goes, with its separator.
        self.assertRegex(name, r"^\.\._\.\._%\(id\)s_ _Mix_ _1_ \(1\) \[[^/\]]+\]\.mp4$")

        for fields, words in (({"name_template": "%(title)s"}, "%("), ({"name_template": "{title}/{id}"}, "/"),
                              ({"name_template": "{format}"}, "{format} is not a field"),
                              ({"section_start": "1:99"}, "not a time"),
                              ({"subtitles": "en", "subtitle_mode": "embed", "format": "mp3"}, "only in an MP4")):
            form = {"url": self.site.url + "/sub.html", "save_path": folder, "format": "mp4", **fields}
            status, answer = self.post_json("/queue", form)
            self.assertEqual(status, 400, (fields, answer))
            self.assertIn(words, answer["error"])


class SponsorBlockTest(ChoicesCase):
    """yt-dlp asks SponsorBlock about YouTube items only: the queued items
    carry kept information that names YouTube as their site (written before
    the start, as a restart finds it), with the site's media."""

    def setUp(self):
        info = json.loads(subprocess.run(
            ["yt-dlp", "--ignore-config", "-J", "--", self.site.url + "/sub.html"],
            check=True, capture_output=True, text=True, timeout=120).stdout)
        self.site.segments = {
            "sbmark0001": [{"segment": [2.0, 4.0], "category": "sponsor", "actionType": "skip",
                            "videoDuration": CLIP_SECONDS}],
            "sbcut00001": [{"segment": [2.0, 4.0], "category": "sponsor", "actionType": "skip",
                            "videoDuration": CLIP_SECONDS}],
        }

        def prepare(app):
            folder = app.new_folder()
            os.makedirs(os.path.join(app.workdir, "queue-info"))
            saved = []
            for video_id, mode in (("sbmark0001", "mark"), ("sbcut00001", "remove")):
                kept = dict(info, id=video_id, extractor="youtube", extractor_key="Youtube", duration=CLIP_SECONDS,
                            webpage_url=self.site.url + "/sub.html?" + video_id)
                with open(os.path.join(app.workdir, "queue-info", video_id + ".info.json"), "w") as f:
                    json.dump(kept, f)
                saved.append({"id": video_id, "url": kept["webpage_url"], "title": mode, "format": "mp4",
                              "quality": "720", "embed_art": "no", "save_path": folder, "state": "queued",
                              "sponsorblock": mode, "sponsorblock_categories": "sponsor",
                              "name_template": "{title} " + mode})
            with open(os.path.join(app.workdir, "queue.json"), "w") as f:
                json.dump({"items": saved}, f)

        self.start_app(prepare)

    def test_segments_marked_as_chapters_and_removed(self):
        marked, removed = self.finished(["sbmark0001", "sbcut00001"])
        self.assertEqual((marked["state"], removed["state"]), ("done", "done"), (marked, removed))
        self.assertTrue(any(p.startswith("/api/skipSegments/") for p in self.site.requests))
        titles = [title for title, _, _ in chapter_titles(marked["file"])]
        self.assertIn("Sponsor", " ".join(t or "" for t in titles))
        self.assertAlmostEqual(duration(marked["file"]), CLIP_SECONDS, delta=0.5)
        self.assertAlmostEqual(duration(removed["file"]), CLIP_SECONDS - 2, delta=0.5)
        self.assertEqual((removed["sponsorblock"], removed["sponsorblock_categories"]), ("remove", "sponsor"))


class CurrentYtdlpChoicesTest(ChoicesTest):
    current_ytdlp = True


class CurrentYtdlpSponsorBlockTest(SponsorBlockTest):
    current_ytdlp = True


if __name__ == "__main__":
    unittest.main()
