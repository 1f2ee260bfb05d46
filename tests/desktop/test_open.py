"""POST /open-file on the real program: the file of a saved download goes to
the desktop's opener, xdg-open, here a recording stand-in (no player can run
here). Orvane starts with a history whose entries point at real files; the
request names an entry by its id, and nothing but such a file is opened.
"""

import json
import os
import shutil
import tempfile
import unittest

from desktop_session import Orvane, wait_for


def entry(entry_id, file, outcome="done"):
    return {"id": entry_id, "title": entry_id, "url": "https://www.youtube.com/watch?v=" + entry_id,
            "format": "mp3", "quality": "720", "file": file, "size": 5, "finished": 1767225600,
            "outcome": outcome, "error": None if outcome == "done" else "it went wrong"}


class OpenTest(unittest.TestCase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="orvane-open-")
        self.addCleanup(shutil.rmtree, self.files, True)
        folder = os.path.join(self.files, "Mes vidéos")
        os.makedirs(folder)
        # Names that must reach the opener as one argument, never an option.
        self.song = os.path.join(folder, "-rf clip #1 (50%).mp3")
        self.other = os.path.join(folder, "--help.mp4")
        for path in (self.song, self.other):
            with open(path, "wb") as f:
                f.write(b"media")
        history = {"entries": [
            entry("song", self.song),
            entry("video", self.other),
            entry("gone", os.path.join(folder, "gone.mp3")),
            entry("failed", "", "failed"),
        ]}
        self.orvane = Orvane({"DBUS_SESSION_BUS_ADDRESS": ""}, record_xdg_open=True,
                             files={"history.json": json.dumps(history)})
        self.addCleanup(self.orvane.close)
        wait_for(lambda: self.orvane_answers(), 10, what="orvane to answer")

    def orvane_answers(self):
        try:
            return self.orvane.request("GET", "/history", timeout=2)[0] == 200
        except OSError:
            return False

    def opened(self):
        # The browser at start-up goes to the same stand-in.
        return [call for call in self.orvane.xdg_open_calls() if not call[0].startswith("http")]

    def test_a_saved_file_goes_to_the_opener_by_its_id(self):
        for entry_id, path in [("song", self.song), ("video", self.other)]:
            with self.subTest(entry_id):
                status, body = self.orvane.post_form("/open-file", {"id": entry_id})
                self.assertEqual((status, body), (204, b""))
                wait_for(lambda: [path] in self.opened(), 10, what="xdg-open on " + path)
        self.assertEqual(self.opened(), [[self.song], [self.other]])

    def test_nothing_else_is_opened(self):
        for label, fields, status in [
            ("no id", {}, 404),
            ("a path", {"id": self.song}, 404),
            ("a path in the old field", {"file_path": self.song}, 404),
            ("a file that went", {"id": "gone"}, 404),
            ("a download that failed", {"id": "failed"}, 404),
        ]:
            with self.subTest(label):
                got, body = self.orvane.post_form("/open-file", fields)
                self.assertEqual(got, status, body)
                self.assertIn(b'"error"', body)
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.orvane.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
