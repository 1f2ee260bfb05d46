"""orvane without yt-dlp or FFmpeg, and with an FFmpeg whose re-encode fails.

Each case runs a copy of the binary in a folder of its own, with a PATH made
only of symlinks to the programs the case allows.
"""

import os
import shutil
import unittest

from orvane_e2e import SiteTestCase, error_message, isolated_orvane, listing, probe

# Stand-in for FFmpeg beside the binary: every call goes to the real FFmpeg
# except orvane's own re-encode (the only call that asks for -crf).
FAILING_ENCODER = """#!/bin/sh
for arg in "$@"; do
  if [ "$arg" = "-crf" ]; then
    echo "Simulated encoder failure" >&2
    exit 1
  fi
done
exec {ffmpeg} "$@"
"""


class MissingToolsTest(SiteTestCase):

    def submit_error(self, app, page, fmt):
        folder = app.new_folder()
        body = app.submit(url=self.site.url + "/" + page, save_path=folder, format=fmt,
                          embed_art="yes", quality="720")
        message = error_message(body)
        self.assertIsNotNone(message, f"not an error fragment: {body[:300]!r}")
        return message, folder

    def test_missing_downloader_is_named(self):
        with isolated_orvane(self, ["python3", "ffmpeg", "ffprobe"]) as app:
            message, folder = self.submit_error(app, "audio.html", "mp3")
            self.assertIn("yt-dlp", message)
            self.assertFalse(listing(folder))

    def test_missing_ffmpeg_is_named(self):
        with isolated_orvane(self, ["yt-dlp", "python3"]) as app:
            for page, fmt in (("audio.html", "mp3"), ("video.html", "mp4")):
                with self.subTest(format=fmt):
                    message, folder = self.submit_error(app, page, fmt)
                    self.assertIn("ffmpeg", message.lower())

    def test_failed_reencode_is_reported_and_keeps_the_download(self):
        ffmpeg = shutil.which("ffmpeg", path="/usr/bin:/bin")
        ffprobe = shutil.which("ffprobe", path="/usr/bin:/bin")
        beside = {"ffmpeg": FAILING_ENCODER.format(ffmpeg=ffmpeg), "ffprobe": ffprobe}
        with isolated_orvane(self, ["yt-dlp", "python3"], beside) as app:
            # VP9 cannot be copied into the MP4, so the re-encode runs.
            message, folder = self.submit_error(app, "vp9.html", "mp4")
            self.assertIn("Simulated encoder failure", message)
            self.assertEqual(listing(folder), ["temp_raw_master.mkv"])
            heights = [s.get("height") for s in probe(os.path.join(folder, "temp_raw_master.mkv"))["streams"]
                       if s["codec_type"] == "video"]
            self.assertEqual(heights, [720])


if __name__ == "__main__":
    unittest.main()
