"""Sign-in cookies with the current yt-dlp: a loopback page whose media is
served only to a request that carries the session cookie, read from a
Firefox profile or from a cookies.txt file, and the setting kept in
config.json."""

import json
import os
import sqlite3
import time
import unittest

from orvane_e2e import Orvane, OrvaneTestCase, error_parts, media_dir, REPO

import gated_site

CURRENT_YTDLP = os.environ.get("ORVANE_CURRENT_YTDLP") or os.path.join(
    REPO, "tests", "fixtures", "tools", "yt-dlp-2026.08.19")


def current_ytdlp_folder(root):
    """A folder holding `yt-dlp`, which runs the current release from source."""
    if not os.path.isfile(CURRENT_YTDLP):
        raise unittest.SkipTest(f"no current yt-dlp at {CURRENT_YTDLP}")
    folder = os.path.join(root, "current-ytdlp")
    os.makedirs(folder, exist_ok=True)
    wrapper = os.path.join(folder, "yt-dlp")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nexec python3 "{CURRENT_YTDLP}" "$@"\n')
    os.chmod(wrapper, 0o755)
    return folder


class CurrentYtdlpTestCase(OrvaneTestCase):
    """Orvane with the current yt-dlp first on PATH and the gated site."""

    @classmethod
    def make_app(cls):
        probe = Orvane()
        folder = current_ytdlp_folder(probe.root)
        probe.env["PATH"] = os.pathsep.join([probe.env["PATH"].split(os.pathsep)[0], folder,
                                             *os.environ.get("PATH", "").split(os.pathsep)])
        return probe

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gated = gated_site.start(media_dir())

    @classmethod
    def tearDownClass(cls):
        cls.gated.stop()
        super().tearDownClass()

    def set_cookies(self, value):
        status, _, body = self.app.post_form("/cookies-setting", {"cookies_from": value}, timeout=10)
        return status, json.loads(body)

    def media_requests(self, since):
        return [headers for method, path, headers in self.gated.requests[since:]
                if path.startswith("/gated/song.m4a")]

    def download_gated(self):
        return self.app.submit(url=self.gated.url + "/gated.html", save_path=self.app.new_folder(),
                               format="mp3", embed_art="no")


class SigninCookiesTest(CurrentYtdlpTestCase):

    def test_without_cookies_the_media_is_refused(self):
        self.assertEqual(self.set_cookies("none")[0], 200)
        body = self.download_gated()
        self.assertIsNotNone(error_parts(body), body)
        message, details = error_parts(body)
        self.assertIn("HTTP 403", message)
        self.assertIn("HTTP Error 403: Forbidden", details)
        self.assert_idle()

    def test_firefox_profile_cookies_reach_the_media(self):
        # No profile yet: yt-dlp finds no cookies database.
        self.assertEqual(self.set_cookies("firefox")[0], 200)
        message, details = error_parts(self.download_gated())
        self.assertIn("could not read the cookies", message)
        self.assertIn("could not find firefox cookies database", details)

        profile = os.path.join(self.app.home, ".mozilla", "firefox", "k3x9.default-release")
        os.makedirs(profile)
        with open(os.path.join(os.path.dirname(profile), "profiles.ini"), "w", encoding="ascii") as f:
            f.write("[Profile0]\nName=default-release\nIsRelative=1\nPath=k3x9.default-release\nDefault=1\n")
        db = sqlite3.connect(os.path.join(profile, "cookies.sqlite"))
        with db:
            db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '',"
                       " name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER,"
                       " creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER)")
            name, value = gated_site.SESSION_COOKIE
            db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly)"
                       " VALUES (?, ?, '127.0.0.1', '/', ?, 0, 1)", (name, value, int(time.time()) + 86400))
            db.execute("PRAGMA user_version = 15")
        db.close()

        status, answer = self.set_cookies("firefox")
        self.assertEqual((status, answer["cookies_from"]), (200, "firefox"))
        since = len(self.gated.requests)
        folder = self.app.new_folder()
        body = self.app.submit(url=self.gated.url + "/gated.html", save_path=folder, format="mp3",
                               embed_art="no")
        self.assert_result(body, folder, "Members Song.mp3")
        self.assertTrue(any(gated_site.SESSION_COOKIE[1] in h.get("Cookie", "") for h in self.media_requests(since)))
        self.set_cookies("none")

    def test_cookies_file_is_used_through_a_copy_that_goes(self):
        name, value = gated_site.SESSION_COOKIE
        jar = os.path.join(self.app.root, "my cookies.txt")
        content = ("# Netscape HTTP Cookie File\n"
                   f"127.0.0.1\tFALSE\t/\tFALSE\t{int(time.time()) + 86400}\t{name}\t{value}\n").encode()
        with open(jar, "wb") as f:
            f.write(content)
        status, answer = self.set_cookies("file:" + jar)
        self.assertEqual((status, answer["cookies_from"]), (200, "file:" + jar))
        with open(self.app.path("config.json"), encoding="ascii") as f:
            self.assertEqual(json.load(f)["cookies_from"], "file:" + jar)

        since = len(self.gated.requests)
        folder = self.app.new_folder()
        body = self.app.submit(url=self.gated.url + "/gated.html", save_path=folder, format="mp3",
                               embed_art="no")
        self.assert_result(body, folder, "Members Song.mp3")
        self.assertTrue(self.media_requests(since))
        # yt-dlp wrote its jar back into the copy, never into the user's file.
        with open(jar, "rb") as f:
            self.assertEqual(f.read(), content)
        # The copy (TMPDIR is the test's root) is gone.
        self.assertEqual([n for n in os.listdir(self.app.root) if n.startswith("orvane-cookies-")], [])

        os.remove(jar)
        body = self.download_gated()
        message, details = error_parts(body)
        self.assertIsNone(details)
        self.assertIn("my cookies.txt", message)
        self.assertIn("Sign-in cookies", message)
        self.set_cookies("none")

    def test_setting_values_that_are_no_setting_are_refused(self):
        self.assertEqual(self.set_cookies("chrome")[0], 200)
        for bad in ("opera", "file:", "--cookies-from-browser"):
            with self.subTest(value=bad):
                status, answer = self.set_cookies(bad)
                self.assertEqual((status, answer["cookies_from"]), (400, "chrome"))
        # A cookies file that is not there (or a folder) is refused in words, not stored.
        for missing in (os.path.join(self.app.root, "no such cookies.txt"), self.app.root):
            with self.subTest(value=missing):
                status, answer = self.set_cookies("file:" + missing)
                self.assertEqual((status, answer["cookies_from"]), (400, "chrome"))
                self.assertIn("There is no cookies file at " + missing, answer["error"])
        status, _, body = self.app.get("/cookies-setting", timeout=10)
        self.assertEqual((status, json.loads(body)), (200, {"cookies_from": "chrome", "chromium_readable": True}))
        self.set_cookies("none")


if __name__ == "__main__":
    unittest.main()
