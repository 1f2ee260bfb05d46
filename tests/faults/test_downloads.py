"""Downloads that meet a fault on the way, with the real binary, yt-dlp and
FFmpeg: each ends with a clear error fragment or the normal result, the
progress record idle, no "Saved file to" for a file that is not there, and
nothing that was on disk before lost.

Covered in tests/e2e and not repeated here: FFmpeg missing, a re-encode
that fails, a destination that cannot be created, and awkward titles for
MP3 downloads.
"""

import os
import signal
import unittest

from fault_support import CORRUPT_BYTES, EXTRA_PAGES, FaultTestCase, downloader_pids, mounted_tmpfs
from orvane_e2e import Background, clean_title, listing, parse_event, stream_during

KEEP = b"written before the download\n"


def keep_file(folder):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "keep.txt")
    with open(path, "wb") as f:
        f.write(KEEP)
    return path


class DownloadFaultTest(FaultTestCase):

    def assert_kept(self, path, content=KEEP):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content, f"{path} changed")

    def test_downloader_killed_in_the_middle(self):
        folder = self.app.new_folder()
        keep = keep_file(folder)
        job = Background(lambda: self.app.submit(url=self.page("audio-nothumb.html", slow=True),
                                                 save_path=folder, format="mp3", embed_art="no"))

        def downloading(raw):
            event = parse_event(raw)
            return event is not None and event[0]["percent"] > 0

        _, _, events = stream_during(self.app, job, downloading)
        self.assertTrue(events and downloading(events[-1]), "no progress before the kill")
        victims = downloader_pids(self.app)
        self.assertTrue(victims, "no yt-dlp child during the download")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        body = job.wait()
        self.assertIsNone(job.error)
        message = self.assert_failed_cleanly(body)
        self.assertIn("yt-dlp", message)
        self.assert_kept(keep)
        self.assertFalse([n for n in listing(folder) if n.endswith(".mp3")], listing(folder))

    def test_corrupt_intermediate_is_kept(self):
        folder = self.app.new_folder()
        body = self.app.submit(url=self.page("corrupt-video.html"), save_path=folder,
                               format="mp4", quality="720")
        # yt-dlp's own tagging step is the first to read the file and fail on it.
        self.assert_failed_cleanly(body, "Invalid data found when processing input", "temp_raw_master.mkv")
        self.assertEqual(listing(folder), ["temp_raw_master.mkv"])
        self.assert_kept(os.path.join(folder, "temp_raw_master.mkv"), CORRUPT_BYTES)

    def test_destination_that_cannot_be_written(self):
        for page, fmt in (("audio.html", "mp3"), ("video.html", "mp4")):
            with self.subTest(format=fmt):
                folder = self.app.new_folder()
                with mounted_tmpfs(self, folder, "ro,size=1m"):
                    body = self.app.submit(url=self.page(page), save_path=folder, format=fmt,
                                           embed_art="yes", quality="720")
                    self.assert_failed_cleanly(body)
                    self.assertEqual(listing(folder), [])

    def test_destination_on_a_full_file_system(self):
        folder = self.app.new_folder()
        with mounted_tmpfs(self, folder, "size=4m,mode=0755"):
            keep = keep_file(folder)
            # Room for a little, not for the 950 KB song.
            free = os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize
            filler = os.path.join(folder, "filler.bin")
            with open(filler, "wb") as f:
                f.write(b"\0" * (free - 256 * 1024))
            filler_size = os.path.getsize(filler)
            body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=folder,
                                   format="mp3", embed_art="no")
            self.assert_failed_cleanly(body)
            self.assert_kept(keep)
            self.assertEqual(os.path.getsize(filler), filler_size)
            self.assertFalse([n for n in listing(folder) if n.endswith(".mp3")], listing(folder))

    def test_awkward_titles_for_video(self):
        # The MP4's name comes from the title: one too long for a file name
        # is cut to 200 bytes, the ending kept.
        for page_name in ("newline-video.html", "long-video.html"):
            with self.subTest(page=page_name):
                folder = self.app.new_folder()
                title = clean_title(next(p for p in EXTRA_PAGES if p.name == page_name).title)
                body = self.app.submit(url=self.page(page_name), save_path=folder, format="mp4",
                                       quality="360")
                name = title.encode()[:196].decode("utf-8", "ignore") + ".mp4"
                self.assert_result(body, folder, name)
                self.assertEqual(listing(folder), [name])
                self.assert_idle()

if __name__ == "__main__":
    unittest.main()
