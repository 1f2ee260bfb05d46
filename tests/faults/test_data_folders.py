"""Folders that cannot be written, with orvane in the user's own folders:
a read-only working folder loses nothing, since nothing is kept there; a
read-only settings or queue folder is named on the page, and a setting that
cannot be kept is answered as an error, never as saved.

As root, orvane runs as nobody here, so that the modes count."""

import json
import os
import unittest

from fault_support import run_as_unprivileged
from orvane_e2e import Orvane, SiteTestCase


class ReadOnlyFoldersTest(SiteTestCase):

    def setUp(self):
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.app.arguments = []  # the user's own folders
        self.config = os.path.join(self.app.home, ".config", "orvane")
        self.state = os.path.join(self.app.home, ".local", "state", "orvane")

    def cookies_setting(self):
        return json.loads(self.app.get("/cookies-setting")[2])["cookies_from"]

    def test_a_read_only_working_folder_loses_nothing(self):
        saved_to = self.app.new_folder()
        run_as_unprivileged(self.app)
        os.chmod(self.app.workdir, 0o555)
        self.addCleanup(os.chmod, self.app.workdir, 0o755)
        self.app.start()
        status, _, body = self.app.post_form("/submit", {
            "url": self.site.url + "/audio-nothumb.html", "save_path": saved_to, "format": "mp3",
            "embed_art": "no", "quality": "720"}, timeout=120)
        self.assertIn(b"Saved", body, self.app.log_text())
        self.assertEqual(self.app.post_form("/cookies-setting", {"cookies_from": "firefox"})[0], 200)
        self.assertIsNone(json.loads(self.app.get("/queue")[2])["notice"])
        self.assertEqual(self.app.shutdown(), 0)

        self.app.start()
        self.assertIn(('value="' + saved_to + '"').encode(), self.app.get("/")[2])
        self.assertEqual(self.cookies_setting(), "firefox")
        self.assertEqual([entry["title"] for entry in json.loads(self.app.get("/history")[2])["entries"]],
                         ["Bare Song"])
        self.assertEqual(self.app.shutdown(), 0)
        self.assertEqual(os.listdir(self.app.workdir), [])

    def test_read_only_user_folders_are_named_and_nothing_is_reported_saved(self):
        for folder in (self.config, self.state):
            os.makedirs(folder)
        run_as_unprivileged(self.app)
        for folder in (self.config, self.state):
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
        self.app.start()
        notice = json.loads(self.app.get("/queue")[2])["notice"]
        self.assertIn("Orvane cannot keep its settings in " + self.config, notice)
        self.assertIn("Orvane cannot keep the queue and the history in " + self.state, notice)
        self.assertEqual(self.app.post_form("/cookies-setting", {"cookies_from": "firefox"})[0], 500)
        self.assertEqual(self.cookies_setting(), "none")
        self.assertEqual(self.app.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
