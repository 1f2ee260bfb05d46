"""MP4 downloads of DASH items that offer many formats: which format yt-dlp
takes at each quality, whether yt-dlp's merge is the MP4 as it is or
orvane's FFmpeg re-encodes it, and what the MP4 holds."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

from orvane_e2e import (Background, Orvane, OrvaneTestCase, in_destination, listing, parse_event, probe,
                        reencode_arguments, stream_during)


# Instruments for the class below, first on PATH: yt-dlp is the real one
# told to note the format ids it takes, FFmpeg the real one noting each of
# its argument lists. Neither changes what the real program does.
RECORDING_YTDLP = """#!/bin/sh
exec {ytdlp} --print-to-file "before_dl:%(format_id)s" "{formats}" "$@"
"""
RECORDING_FFMPEG = """#!{python}
import json, os, sys
with open({calls!r}, "a", encoding="utf-8") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
os.execv({ffmpeg!r}, [{ffmpeg!r}, *sys.argv[1:]])
"""


SPEED_RE = re.compile(r"\d+(\.\d+)?x")
ETA_RE = re.compile(r"(\d+m )?\d+s")


def top_level_boxes(path):
    """The names of an MP4 file's top-level boxes, in order."""
    names = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 8 <= len(data):
        size, name = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        names.append(name.decode("latin-1"))
        if size < 8:
            break
        at += size
    return names


class CodecChoiceTest(OrvaneTestCase):
    """DASH items that offer many formats, through /submit with the real
    yt-dlp and FFmpeg: what is taken at each quality, and how the MP4 is
    written from it."""

    @classmethod
    def make_app(cls):
        app = Orvane()
        tools = os.path.join(app.root, "recording-tools")
        os.makedirs(tools)
        cls.formats_log = os.path.join(app.root, "formats.txt")
        cls.ffmpeg_log = os.path.join(app.root, "ffmpeg-calls.txt")
        real = {name: shutil.which(name, path="/usr/bin:/bin") for name in ("yt-dlp", "ffmpeg", "ffprobe")}
        if None in real.values():
            raise unittest.SkipTest(f"yt-dlp, ffmpeg and ffprobe are needed: {real}")
        scripts = {
            "yt-dlp": RECORDING_YTDLP.format(ytdlp=real["yt-dlp"], formats=cls.formats_log),
            "ffmpeg": RECORDING_FFMPEG.format(python=sys.executable, calls=cls.ffmpeg_log,
                                              ffmpeg=real["ffmpeg"]),
        }
        for name, text in scripts.items():
            with open(os.path.join(tools, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(os.path.join(tools, name), 0o755)
        # yt-dlp is told the folder FFmpeg came from, and takes ffprobe there too.
        os.symlink(real["ffprobe"], os.path.join(tools, "ffprobe"))
        stub, *rest = app.env["PATH"].split(os.pathsep)
        app.env["PATH"] = os.pathsep.join([stub, tools, *rest])
        return app

    def lines(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    NAMES = {"formats.html": "Many Formats.mp4", "vertical.html": "Tall Clip.mp4", "vp9.html": "Free Codecs.mp4",
             "tenbit.html": "Ten Bit.mp4", "hdr.html": "Bright Range.mp4", "fourfour.html": "Full Chroma.mp4",
             "tagged-clip.html": "Tagged Clip.mp4"}

    def download(self, page, quality):
        """(the formats yt-dlp took, orvane's own FFmpeg runs, the MP4's path,
        the folder)."""
        folder = self.app.new_folder()
        formats_before = len(self.lines(self.formats_log))
        calls_before = len(self.lines(self.ffmpeg_log))
        body = self.app.submit(url=self.page(page), save_path=folder, format="mp4", quality=quality)
        name = self.NAMES[page]
        final = self.assert_result(body, folder, name)
        self.assertEqual(listing(folder), [name], "the intermediate was not removed")
        formats = self.lines(self.formats_log)[formats_before:]
        self.assertEqual(len(formats), 1, formats)
        calls = [in_destination(json.loads(line), folder) for line in self.lines(self.ffmpeg_log)[calls_before:]]
        # yt-dlp's own runs start with -y -loglevel.
        ours = [call for call in calls if call[:2] == ["-y", "-i"]]
        return formats[0], ours, final, folder

    def video_stream(self, path):
        info = probe(path)
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        self.assertEqual(len(video), 1, video)
        return video[0], info

    def assert_h264_aac(self, path, size):
        info = probe(path)
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        self.assertEqual([(s["codec_name"], s["pix_fmt"]) for s in video], [("h264", "yuv420p")])
        self.assertEqual([s["codec_name"] for s in audio], ["aac"])
        if size:
            self.assertEqual((video[0]["width"], video[0]["height"]), size)
        return float(info["format"]["duration"])

    def test_size_first_then_h264_and_aac(self):
        # (page, quality, formats taken, the MP4's picture (None where the
        # format's file is smaller than it claims), merged straight into the
        # MP4 or re-encoded from an MKV)
        cases = (
            ("formats.html", "360", "avc360+a_aac", (640, 360), "merged"),
            ("formats.html", "720", "avc720+a_aac", (1280, 720), "merged"),
            # At the same size H.264 beats VP9, and AAC beats Opus.
            ("formats.html", "1080", "avc1080+a_aac", (1920, 1080), "merged"),
            # A larger picture beats the preferred codec.
            ("formats.html", "2160", "vp9_2160+a_aac", None, "reencode"),
            ("formats.html", "best", "vp9_2160+a_aac", None, "reencode"),
            # A vertical video's quality is its smaller side, its width.
            ("vertical.html", "720", "tall720+a_aac", (720, 1280), "merged"),
            ("vertical.html", "1080", "tall1080+a_aac", (1080, 1920), "merged"),
            ("vertical.html", "best", "tall1080+a_aac", (1080, 1920), "merged"),
            ("vertical.html", "360", "tall360+a_aac", (360, 640), "merged"),
            # Nothing that small: the smallest there is.
            ("vertical.html", "240", "tall360+a_aac", (360, 640), "merged"),
        )
        for page, quality, formats, size, method in cases:
            with self.subTest(page=page, quality=quality):
                taken, ours, final, folder = self.download(page, quality)
                self.assertEqual(taken, formats)
                raw = os.path.join(folder, "temp_raw_master.mkv")
                self.assertEqual(ours, [] if method == "merged" else [reencode_arguments(raw, final)])
                self.assert_h264_aac(final, size)

    def test_one_pass_keeps_the_streams_the_index_first_and_the_tags(self):
        _, ours, final, _ = self.download("tagged-clip.html", "720")
        self.assertEqual(ours, [], "orvane ran FFmpeg on a merge that was already the MP4")
        duration = self.assert_h264_aac(final, (1280, 720))
        sources = [os.path.join(self.media, "dash", name) for name in ("avc720.mp4", "aac.m4a")]
        longest = max(float(probe(path)["format"]["duration"]) for path in sources)
        self.assertAlmostEqual(duration, longest, delta=0.5)
        boxes = top_level_boxes(final)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        # Copied, not encoded: the MP4 is about as large as what was fetched.
        fetched = sum(os.path.getsize(path) for path in sources)
        self.assertAlmostEqual(os.path.getsize(final) / fetched, 1.0, delta=0.05)

        info = probe(final)
        tags = info["format"]["tags"]
        self.assertEqual({k: tags.get(k) for k in ("title", "artist", "date", "comment")},
                         {"title": "Tagged Clip", "artist": "Clip Maker", "date": "2024-01-01",
                          "comment": self.page("tagged-clip.html")})
        chapters = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", final],
                                  check=True, capture_output=True, text=True, timeout=60).stdout
        self.assertEqual([(c["tags"]["title"], float(c["start_time"]), float(c["end_time"]))
                          for c in json.loads(chapters)["chapters"]],
                         [("Opening", 0.0, 1.5), ("Closing", 1.5, 3.0)])

    def test_every_reencode_plays_everywhere(self):
        # (page, where yt-dlp merged it, whether the picture is HDR)
        cases = (
            ("tenbit.html", "temp_raw_master.mkv", False),
            ("hdr.html", "temp_raw_master.mkv", True),
            # H.264 and AAC fit an MP4, but 4:4:4 does not play everywhere:
            # yt-dlp's MP4 fails the check and is re-encoded.
            ("fourfour.html", "temp_raw_master.mp4", False),
        )
        for page, merged, hdr in cases:
            with self.subTest(page=page):
                _, ours, final, folder = self.download(page, "720")
                self.assertEqual(ours, [reencode_arguments(os.path.join(folder, merged), final, tone_map=hdr)])
                self.assertAlmostEqual(self.assert_h264_aac(final, (640, 360)), 3.0, delta=0.5)
                video, info = self.video_stream(final)
                self.assertEqual(video["profile"], "High")
                if hdr:
                    self.assertEqual((video.get("color_transfer"), video.get("color_primaries")), ("bt709", "bt709"))
                # Tags travel from the download through the re-encode.
                tags = info["format"]["tags"]
                self.assertEqual((tags.get("title"), tags.get("date"), tags.get("comment")),
                                 (self.NAMES[page][:-4], "2024-01-01", self.page(page)))

    def test_reencode_reports_converting(self):
        folder = self.app.new_folder()
        job = Background(lambda: self.app.submit(url=self.page("vp9.html"), save_path=folder,
                                                 format="mp4", quality="720"))
        _, _, events = stream_during(self.app, job)
        body = job.wait()
        final = self.assert_result(body, folder, "Free Codecs.mp4")
        self.assertAlmostEqual(self.assert_h264_aac(final, (1280, 720)), 20.0, delta=0.5)

        records = []
        for raw in events:
            event = parse_event(raw)
            self.assertIsNotNone(event, f"malformed event {raw!r}")
            records.append(event[0])
        statuses = [r["status"] for r in records]
        self.assertIn("converting", statuses)
        first = statuses.index("converting")
        # The FFmpeg step comes after the download; the stream ends only once
        # the record is idle. A download that ends between two of the stream's
        # samples shows neither "downloading" nor "processing".
        self.assertLessEqual(set(statuses[:first]), {"downloading", "processing"})
        self.assertEqual(set(statuses[first:]), {"converting"})
        converting = records[first:]
        percents = [r["percent"] for r in converting]
        self.assertEqual(percents, sorted(percents), "the percent went down")
        self.assertTrue(all(0 <= p <= 100 for p in percents), percents)
        self.assertGreaterEqual(len({p for p in percents if 0 < p < 100}), 3,
                                f"too few progress steps: {percents}")
        for r in converting:
            self.assertTrue(r["speed"] == "0x" or SPEED_RE.fullmatch(r["speed"]), r)
            self.assertTrue(r["eta"] == "Calculating" or ETA_RE.fullmatch(r["eta"]), r)
        self.assertTrue(any(ETA_RE.fullmatch(r["eta"]) for r in converting), converting)
        self.assert_idle()


if __name__ == "__main__":
    unittest.main()
