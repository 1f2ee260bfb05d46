"""Downloads that cannot work: the reply explains, and nothing is lost."""

import json
import os
import subprocess
import time
import unittest

from orvane_e2e import INVALID_URL_REPLY, Orvane, OrvaneTestCase, error_parts, listing


class FailedDownloadTest(OrvaneTestCase):

    def test_blank_url_gets_the_invalid_url_reply(self):
        config = self.app.path("config.json")
        if os.path.exists(config):
            os.remove(config)
        for url in ("   ", "\u3000\t", "&list=PL0123456789"):
            with self.subTest(url=url):
                body = self.app.submit(url=url, save_path=self.app.new_folder(), format="mp3")
                self.assertEqual(body, INVALID_URL_REPLY)
                self.assertFalse(os.path.exists(config), "config.json was written")
                self.assert_idle()

    def test_downloader_errors_become_the_error_fragment(self):
        escape = os.path.join(self.app.root, "escaped")
        # (url, words the description must hold, format)
        # Text that is no link is refused before the downloader runs, in
        # words, so it never becomes an option of the downloader either.
        for url, fmt in (("not a url", "mp3"), ("--exec=touch x", "mp3"),
                         ("-o" + escape + "/%(title)s.%(ext)s", "mp4")):
            with self.subTest(url=url, format=fmt):
                folder = self.app.new_folder()
                status, _, body = self.app.post_form("/submit", {"url": url, "save_path": folder, "format": fmt})
                self.assertEqual(status, 400)
                message, details = error_parts(body.decode())
                self.assertEqual((message, details),
                                 ("This is not a link. Paste the address of a video page; it begins with https://.",
                                  None))
        cases = (
            (self.page("nomedia.html"), ["Unsupported URL"], "mp3"),
            (self.page("not-found.html"), ["404"], "mp4"),
        )
        for url, needles, fmt in cases:
            with self.subTest(url=url, format=fmt):
                folder = self.app.new_folder()
                body = self.app.submit(url=url, save_path=folder, format=fmt)
                self.assert_error(body, *needles)
                self.assertFalse(listing(folder), f"files left in {folder}: {listing(folder)}")
                self.assertFalse(os.path.exists(self.app.path("x")), "the URL ran as an option")
                self.assert_idle()
        self.assertFalse(os.path.exists(escape), "the URL ran as an option")

    def test_server_that_never_answers_times_out(self):
        body = self.app.submit(url=self.site.url + "/hang/item.html",
                               save_path=self.app.new_folder(), format="mp3")
        self.assert_error(body, "timed out")
        self.assert_idle()

    def test_destination_that_cannot_be_created(self):
        blocker = os.path.join(self.app.root, "a-file")
        with open(blocker, "w", encoding="ascii") as f:
            f.write("keep me\n")
        # Refused when asked for, in words that name the folder; the download never starts.
        for route in ("/submit", "/queue"):
            with self.subTest(route=route):
                status, _, body = self.app.post_form(route, {
                    "url": self.page("audio-nothumb.html"), "save_path": os.path.join(blocker, "music"),
                    "format": "mp3", "embed_art": "no"})
                self.assertEqual(status, 400)
                text = body.decode()
                message = error_parts(text)[0] if route == "/submit" else json.loads(text)["error"]
                self.assertIn("The save folder " + os.path.join(blocker, "music") + " cannot be made", message)
        _, _, queue = self.app.get("/queue")
        self.assertEqual(json.loads(queue)["items"], [])
        with open(blocker, encoding="ascii") as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assert_idle()

    def test_remembered_folder_falls_back_to_downloads(self):
        # A download that fails at once still settles and stores its folder.
        config = self.app.path("config.json")
        downloads = os.path.join(self.app.home, "Downloads")
        existing = os.path.join(self.app.root, "M\u00fasica \u266a")
        os.makedirs(existing)
        # (config.json bytes before or None, folder expected)
        cases = (
            (None, downloads),
            (b'{"default_path": "/no/such/folder"}', downloads),
            (b'\xef\xbb\xbf{"default_path": ' + json.dumps(existing).encode() + b"}", downloads),
            (b'{"default_path": ' + json.dumps(existing).encode() + b', "extra": 1}', existing),
        )
        for before, expected in cases:
            with self.subTest(before=before):
                if before is None:
                    if os.path.exists(config):
                        os.remove(config)
                else:
                    with open(config, "wb") as f:
                        f.write(before)
                body = self.app.submit(url=self.page("nomedia.html"), save_path="", format="mp3")
                self.assert_error(body)
                with open(config, "rb") as f:
                    self.assertEqual(f.read(), b'{"default_path": ' + json.dumps(expected).encode() + b"}")


class LifecycleTest(OrvaneTestCase):

    def test_browser_is_opened_once_on_the_root_page(self):
        for _ in range(100):
            if os.path.exists(self.app.browser_log):
                break
            time.sleep(0.1)
        time.sleep(0.5)
        with open(self.app.browser_log, encoding="ascii") as f:
            self.assertEqual(f.read(), "http://127.0.0.1:5000\n")

    def test_second_copy_reports_the_taken_port(self):
        second = Orvane()
        try:
            proc = subprocess.run([second.binary], cwd=second.workdir, env=second.env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            self.assertNotEqual(proc.returncode, 0)
            message = proc.stderr.decode().strip()
            self.assertIn("5000", message)
            self.assertIn("already in use", message)
            self.assertEqual(len(message.splitlines()), 1, message)
            # It shows the copy that is running instead.
            with open(second.browser_log, encoding="ascii") as f:
                self.assertEqual(f.read(), "http://127.0.0.1:5000\n")
        finally:
            second.cleanup()
        self.assertIsNone(self.app.proc.poll(), "the running copy was disturbed")

    def test_routes_answer_with_standard_statuses(self):
        self.assertEqual(self.app.get("/shutdown-server", timeout=10)[0], 405)
        self.assertEqual(self.app.get("/submit", timeout=10)[0], 405)
        self.assertEqual(self.app.get("/no-such-route", timeout=10)[0], 404)
        self.assertIsNone(self.app.proc.poll(), "GET /shutdown-server ended the process")


if __name__ == "__main__":
    unittest.main()
