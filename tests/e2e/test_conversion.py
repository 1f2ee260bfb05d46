"""The MP4 step where the real FFmpeg cannot be steered: a stream copy
that fails or writes a broken file, exact "converting" sequences, and no
ffprobe at all. Each case runs a copy of the binary with a PATH of its own;
yt-dlp is always the real one, and so is FFmpeg wherever the case does not
say otherwise (tests/e2e/scripted_ffmpeg.py)."""

import contextlib
import json
import os
import shutil
import unittest

from orvane_e2e import (HERE, Background, SiteTestCase, copy_arguments, error_message, in_destination,
                        isolated_orvane, listing, parse_event, parse_result, probe, reencode_arguments,
                        stream_during)

SCRIPTED_FFMPEG = os.path.join(HERE, "scripted_ffmpeg.py")


def real(name):
    path = shutil.which(name, path="/usr/bin:/bin")
    if path is None:
        raise unittest.SkipTest(f"{name} is not installed")
    return path


@contextlib.contextmanager
def scripted_orvane(test, script, with_ffprobe=True):
    """A started orvane whose FFmpeg follows `script` (see scripted_ffmpeg.py),
    with ffprobe beside it or nowhere at all."""
    with open(SCRIPTED_FFMPEG, encoding="utf-8") as f:
        beside = {"ffmpeg": f.read()}
    if with_ffprobe:
        beside["ffprobe"] = real("ffprobe")
    with isolated_orvane(test, ["yt-dlp", "python3"], beside) as app:
        with open(os.path.join(os.path.dirname(app.binary), "ffmpeg-script.json"), "w",
                  encoding="utf-8") as f:
            json.dump(script, f)
        yield app


class ConversionTest(SiteTestCase):

    def our_calls(self, app, folder):
        """orvane's own FFmpeg runs for the download into `folder` (yt-dlp's
        start with -y -loglevel)."""
        log = os.path.join(os.path.dirname(app.binary), "ffmpeg-calls.log")
        with open(log, encoding="utf-8") as f:
            calls = [in_destination(json.loads(line), folder) for line in f]
        return [call for call in calls if call[:2] == ["-y", "-i"] and call[2].startswith(folder + "/")]

    def assert_mp4(self, body, folder, name, size):
        full = os.path.join(folder, name)
        self.assertEqual(parse_result(body), (name, full), body)
        self.assertEqual(listing(folder), [name], "the intermediate was not removed")
        info = probe(full)
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        self.assertEqual([(s["codec_name"], s["width"], s["height"]) for s in video], [("h264", *size)])
        self.assertEqual([s["codec_name"] for s in audio], ["aac"])
        return full

    def test_a_failed_copy_falls_back_to_the_reencode(self):
        # A single MKV file in H.264 and AAC: the one download the step copies.
        for mode in ("broken", "fail"):
            with self.subTest(copy=mode), scripted_orvane(self, {"copy": mode, "reencode": "real"}) as app:
                folder = app.new_folder()
                body = app.submit(url=self.site.url + "/matroska.html", save_path=folder,
                                  format="mp4", quality="720")
                final = self.assert_mp4(body, folder, "Matroska Clip.mp4", (160, 90))
                raw = os.path.join(folder, "temp_raw_master.mkv")
                self.assertEqual(self.our_calls(app, folder), [copy_arguments(raw, final), reencode_arguments(raw, final)])

    def test_a_failed_reencode_keeps_the_download(self):
        # (page, script, the download, the description before "kept as")
        cases = (
            ("matroska.html", {"copy": "broken", "reencode": "fail"}, "temp_raw_master.mkv",
             "FFmpeg could not convert the video (exit status 1): Simulated failure"),
            # FFmpeg says it succeeded, but what it wrote is no MP4.
            ("tenbit.html", {"copy": "real", "reencode": "broken"}, "temp_raw_master.mkv",
             "FFmpeg's MP4 failed its check: ffprobe cannot read it"),
        )
        for page, script, kept, description in cases:
            with self.subTest(page=page, script=script), scripted_orvane(self, script) as app:
                folder = app.new_folder()
                body = app.submit(url=self.site.url + "/" + page, save_path=folder, format="mp4",
                                  quality="720")
                raw = os.path.join(folder, kept)
                self.assertEqual(error_message(body), description + ". The downloaded video was kept as " + raw)
                self.assertEqual(listing(folder), [kept])

    def test_without_ffprobe_the_video_is_reencoded(self):
        # ffprobe nowhere: yt-dlp still merges H.264 and AAC into an MP4,
        # but nothing can tell that it plays everywhere.
        with scripted_orvane(self, {"copy": "real", "reencode": "real"}, with_ffprobe=False) as app:
            folder = app.new_folder()
            body = app.submit(url=self.site.url + "/formats.html", save_path=folder, format="mp4",
                              quality="720")
            final = self.assert_mp4(body, folder, "Many Formats.mp4", (1280, 720))
            raw = os.path.join(folder, "temp_raw_master.mp4")
            self.assertEqual(self.our_calls(app, folder), [reencode_arguments(raw, final)])

    def converting_states(self, script, page):
        with scripted_orvane(self, {"copy": "real", "reencode": script}) as app:
            folder = app.new_folder()
            job = Background(lambda: app.submit(url=self.site.url + "/" + page, save_path=folder,
                                                format="mp4", quality="720"))
            _, _, events = stream_during(app, job)
            body = job.wait()
        self.assertIsNotNone(parse_result(body), body)
        states = []
        for raw in events:
            event = parse_event(raw)
            self.assertIsNotNone(event, f"malformed event {raw!r}")
            record, percent = event
            if record["status"] != "converting":
                continue
            state = (percent, record["speed"], record["eta"])
            if not states or states[-1] != state:
                states.append(state)
        return states

    def test_converting_follows_ffmpeg_status_lines(self):
        # Lines in FFmpeg 5.1's form for a 20 s input, each held long enough
        # for a stream to see it. The last one reaches the full duration.
        states = self.converting_states([
            "Input #0, matroska,webm, from 'temp_raw_master.mkv':",
            "  Duration: 00:00:20.00, start: -0.007000, bitrate: 399 kb/s",
            "frame=    0 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    ",
            "frame=  100 fps= 99 q=28.0 size=     256kB time=00:00:04.00 bitrate= 524.3kbits/s speed=   2x    ",
            "frame=  250 fps= 99 q=28.0 size=     768kB time=00:00:10.00 bitrate= 629.1kbits/s speed=2.5x    ",
            "frame=  500 fps= 99 q=-1.0 Lsize=    1406kB time=00:00:20.00 bitrate= 575.9kbits/s speed=2.51x    ",
        ], "tenbit.html")
        self.assertEqual(states[:4], [
            ("0", "0x", "Calculating"),
            ("20.0", "2x", "8s"),
            ("50.0", "2.5x", "4s"),
            ("100.0", "2.51x", "0s"),
        ])
        # FFmpeg's successful end is the end of the conversion, if a stream sees it.
        self.assertIn(states[4:], ([], [("100", "2.51x", "0s")]))

    def test_hours_and_speeds_in_exponent_form(self):
        # A two-hour input: a slow start worded in hours, then FFmpeg's
        # "%4.3g" speed in exponent form, then a not-a-number speed as "%4.3g"
        # prints it, which does not read.
        states = self.converting_states([
            "  Duration: 02:00:00.00, start: 0.000000, bitrate: 2109 kb/s",
            "frame= 1500 fps= 12 q=28.0 size=    2304kB time=00:10:00.00 bitrate=1538.7kbits/s speed=0.5x    ",
            "frame= 9000 fps=0.0 q=-1.0 size=   20480kB time=01:00:00.00 bitrate=N/A speed=5.07e+03x    ",
            "frame= 9900 fps=0.0 q=-1.0 size=   22528kB time=01:30:00.00 bitrate=N/A speed= nanx    ",
        ], "tenbit.html")
        if states[:1] == [("0", "0x", "Calculating")]:
            states = states[1:]
        self.assertEqual(states[:3], [
            ("8.3", "0.5x", "3 h 40 min"),
            ("50.0", "5070x", "1s"),
            ("75.0", "5070x", "1s"),
        ])

    def test_unknown_duration_keeps_zero_and_unknown(self):
        states = self.converting_states([
            "  Duration: N/A, start: 1.436978, bitrate: N/A",
            "frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    ",
            "frame=  200 fps=0.0 q=-1.0 size=     902kB time=00:00:08.01 bitrate= 921.9kbits/s speed=41.4x    ",
        ], "tenbit.html")
        # Until FFmpeg's first line the duration is not yet known to be unknown.
        if states[:1] == [("0", "0x", "Calculating")]:
            states = states[1:]
        self.assertEqual(states[:2], [("0", "0x", "Unknown"), ("0", "41.4x", "Unknown")])
        # FFmpeg's successful end is the end of the conversion, if a stream sees it.
        self.assertIn(states[2:], ([], [("100", "41.4x", "0s")]))


if __name__ == "__main__":
    unittest.main()
