"""The files a download leaves, with the real binary, yt-dlp and FFmpeg:
a name that is taken gets the next free one and the user's file keeps its
bytes; a title too long for a file name is cut, not refused; a cancel sent
while /submit is still arriving stops it before anything is fetched.
"""

import hashlib
import json
import os
import socket
import time
import unittest

from fault_support import JAPANESE_TITLE, FaultTestCase, is_root, run_as_unprivileged
from orvane_e2e import PORT, Background, Orvane, encode_form, error_message, listing
from orvane_process import wait_for

USERS = b"the user's own file, which no download may touch\n"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FileNamesTest(FaultTestCase):

    def plant(self, folder, *names):
        os.makedirs(folder, exist_ok=True)
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(USERS + name.encode())
        return {name: digest(os.path.join(folder, name)) for name in names}

    def test_a_taken_name_gets_the_next_free_one(self):
        cases = (("audio-nothumb.html", "mp3", ("Bare Song.mp3", "Bare Song (1).mp3"), "Bare Song (2).mp3"),
                 ("video.html", "mp4", ("Test Clip.mp4",), "Test Clip (1).mp4"))
        for page, fmt, taken, expected in cases:
            with self.subTest(fmt):
                folder = self.app.new_folder()
                planted = self.plant(folder, *taken)
                body = self.app.submit(url=self.page(page), save_path=folder, format=fmt,
                                       embed_art="no", quality="360")
                self.assert_result(body, folder, expected)
                self.assertEqual(listing(folder), sorted([*taken, expected]))
                self.assertEqual({name: digest(os.path.join(folder, name)) for name in taken}, planted)

    def test_a_title_too_long_for_a_file_name_is_cut(self):
        # 200 bytes at most, cut between characters, the ending kept.
        for page, fmt in (("japanese-audio.html", "mp3"), ("japanese-video.html", "mp4")):
            with self.subTest(fmt):
                folder = self.app.new_folder()
                body = self.app.submit(url=self.page(page), save_path=folder, format=fmt,
                                       embed_art="no", quality="360")
                name = JAPANESE_TITLE[:65] + "." + fmt
                self.assertEqual(len(name.encode()), 199)
                self.assert_result(body, folder, name)
                self.assertEqual(listing(folder), [name])
                self.assert_idle()

    def test_a_cancel_while_submit_arrives_stops_it_before_it_starts(self):
        folder = self.app.new_folder()
        seen = len(self.site.requests)
        body, content_type = encode_form({"url": self.page("audio.html"), "save_path": folder,
                                          "format": "mp3", "embed_art": "yes"}, True)
        conn = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        try:
            # The head alone, then the cancel; the body only after its answer.
            conn.sendall((f"POST /submit HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                          f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n")
                         .encode("ascii"))
            deadline = time.monotonic() + 10
            while True:
                status, _, answer = self.app.request("POST", "/cancel", body=b"", timeout=10)
                self.assertEqual(status, 200)
                if json.loads(answer) == {"cancelled": True}:
                    break
                # The server reads the head on a thread of its own.
                self.assertLess(time.monotonic(), deadline, "the arriving /submit never counted")
                time.sleep(0.01)
            conn.sendall(body)
            reply = b""
            while b"</a>" not in reply:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                reply += chunk
        finally:
            conn.close()
        text = reply.decode("utf-8")
        self.assertTrue(text.startswith("HTTP/1.1 200"), text[:200])
        self.assertEqual(error_message(text.split("\r\n\r\n", 1)[1]), "The download was cancelled.")
        self.assertEqual(self.site.requests[seen:], [], "yt-dlp fetched something after all")
        self.assertFalse(os.path.exists(folder) and os.listdir(folder), listing(folder))
        self.assert_idle()
        # A stray cancel with nothing arriving does not hold over to the next download.
        status, _, answer = self.app.request("POST", "/cancel", body=b"", timeout=10)
        self.assertEqual(json.loads(answer), {"cancelled": False})
        body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=folder, format="mp3",
                               embed_art="no")
        self.assert_result(body, folder, "Bare Song.mp3")


class FinalRenameTest(FaultTestCase):
    """orvane runs as nobody here, so that a folder's mode counts."""

    @classmethod
    def make_app(cls):
        app = Orvane()
        run_as_unprivileged(app)
        return app

    def test_a_failed_final_rename_says_where_the_file_really_is(self):
        folder = self.app.new_folder()
        os.makedirs(folder)
        if is_root():
            os.chown(folder, 65534, 65534)
        job = Background(lambda: self.app.submit(url=self.page("audio-nothumb.html", slow=True),
                                                 save_path=folder, format="mp3", embed_art="no"))

        def work_folder():
            names = [n for n in listing(folder) or [] if n.startswith(".orvane-download-")]
            return names and any(n.endswith(".part") for n in os.listdir(os.path.join(folder, names[0])))

        wait_for(work_folder, 60, "the download's partial file", interval=0.02)
        # Nothing new may be named in the destination from now on: the
        # download's own folder stays writable, the final rename fails.
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        message = error_message(job.wait())
        self.assertIsNotNone(message)
        self.assertIn("Could not name the file Bare Song.mp3", message)
        self.assertIn("Permission denied", message)
        kept = message.split("The download was kept as ", 1)[1]
        self.assertTrue(os.path.isfile(kept), f"the message names {kept!r}, which is not there")
        self.assertTrue(kept.startswith(folder + os.sep), kept)
        self.assertEqual(os.listdir(os.path.dirname(kept)), [os.path.basename(kept)])
        self.assert_idle()


if __name__ == "__main__":
    unittest.main()
