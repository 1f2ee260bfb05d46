"""MP4 downloads of HLS variants merged by yt-dlp and written into the MP4
by orvane's FFmpeg run (DASH items with many formats: test_codec_choice)."""

import os
import shutil
import unittest

from orvane_e2e import OrvaneTestCase, listing, probe


class VideoDownloadTest(OrvaneTestCase):

    def assert_mp4(self, path, height):
        info = probe(path)
        self.assertIn("mp4", info["format"]["format_name"])
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        self.assertEqual([s["codec_name"] for s in video], ["h264"])
        self.assertEqual([s["codec_name"] for s in audio], ["aac"])
        self.assertEqual(video[0]["height"], height)
        return info

    def test_quality_picks_the_variant(self):
        # (page, form fields, expected file name, expected height)
        cases = (
            # Only "mp3" exactly selects audio.
            ("video.html", {"format": "MP3", "quality": "360"}, "Test Clip.mp4", 360),
            ("video.html", {"format": "mp4", "quality": "best"}, "Test Clip.mp4", 1080),
            # No format and no quality field: video at up to 720 lines.
            ("title-colon-video.html", {}, "Intro_ A_B test_.mp4", 720),
        )
        for page_name, fields, name, height in cases:
            with self.subTest(page=page_name, fields=fields):
                folder = self.app.new_folder()
                body = self.app.submit(url=self.page(page_name), save_path=folder,
                                       embed_art="yes", **fields)
                full = self.assert_result(body, folder, name)
                self.assert_mp4(full, height)
                self.assertEqual(listing(folder), [name], "temp_raw_master.mkv was not removed")

    def test_a_kept_intermediate_is_neither_taken_nor_removed(self):
        folder = self.app.new_folder()
        os.makedirs(folder)
        # Kept by an earlier run whose MP4 step failed: 160x90, one second long.
        kept = os.path.join(folder, "temp_raw_master.mkv")
        shutil.copy(os.path.join(self.media, "stale.mkv"), kept)
        with open(kept, "rb") as f:
            kept_bytes = f.read()
        body = self.app.submit(multipart=False, url=self.page("video.html"), save_path=folder,
                               format="mp4", quality="720")
        full = self.assert_result(body, folder, "Test Clip.mp4")
        info = self.assert_mp4(full, 720)
        self.assertGreater(float(info["format"]["duration"]), 2.5)
        self.assertEqual(listing(folder), ["Test Clip.mp4", "temp_raw_master.mkv"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), kept_bytes)


if __name__ == "__main__":
    unittest.main()
