"""The tools settings end to end: the yt-dlp channel (nightly fetched and
checked from a loopback release host, stable back again), and a proxy that
every yt-dlp run and the tools fetch go through: a small HTTP proxy on
127.0.0.1 that notes each request and passes it on
(tests/fixtures/logging_proxy.py)."""

import base64
import datetime
import json
import os
import time
import unittest
import urllib.parse

from orvane_e2e import Orvane, SiteTestCase, parse_result
from test_signin_cookies import CURRENT_YTDLP, current_ytdlp_folder

import release_server  # noqa: E402  (tests/fixtures is on sys.path through orvane_e2e)
from logging_proxy import LoggingProxy  # noqa: E402

STABLE = (datetime.date.today() - datetime.timedelta(days=3)).strftime("%Y.%m.%d")
NIGHTLY = (datetime.date.today() - datetime.timedelta(days=1)).strftime("%Y.%m.%d") + ".232911"
OLD = (datetime.date.today() - datetime.timedelta(days=200)).strftime("%Y.%m.%d")
PASSWORD = "s3cret-Pw"


class ToolSettingsCase(SiteTestCase):

    def setUp(self):
        self.app = Orvane()
        self.addCleanup(self.app.cleanup)
        self.record = os.path.join(self.app.root, "ytdlp-calls.jsonl")
        self.release = release_server.start(STABLE, self.record, nightly_version=NIGHTLY)
        self.addCleanup(self.release.stop)
        self.app.env["ORVANE_TEST_RELEASE_HOST"] = self.release.host
        self.ytdlp = os.path.join(self.app.home, ".local", "share", "orvane", "tools", "yt-dlp")

    def start(self):
        self.app.start()
        self.addCleanup(self.app.shutdown)

    def settings(self, **fields):
        if fields:
            status, _, body = self.app.post_form("/settings", fields, multipart=False, timeout=30)
        else:
            status, _, body = self.app.get("/settings", timeout=30)
        return status, json.loads(body)

    def wait_update(self, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            _, _, body = self.app.get("/tools", timeout=60)
            update = json.loads(body)["update"]
            if update["state"] in ("done", "failed"):
                return update
            time.sleep(0.1)
        self.fail("the update did not end")

    def version_of_copy(self):
        import subprocess
        return subprocess.run([self.ytdlp, "--version"], capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def config(self):
        with open(self.app.path("config.json"), encoding="utf-8") as f:
            return json.load(f)


class ChannelTest(ToolSettingsCase):

    def test_nightly_and_back_to_stable(self):
        self.start()
        self.assertEqual(self.settings(), (200, {"ytdlp_channel": "stable", "proxy": "system",
                                                 "gentle": "yes", "notify": "yes"}))
        # Choosing nightly fetches it, checked against the nightly list.
        status, answer = self.settings(ytdlp_channel="nightly")
        self.assertEqual((status, answer["ytdlp_channel"], answer["ytdlp_update"]),
                         (200, "nightly", "started"), answer)
        update = self.wait_update()
        self.assertEqual(update["state"], "done", update)
        self.assertIn("nightly", update["message"])
        self.assertEqual(self.version_of_copy(), NIGHTLY)
        self.assertEqual(self.release.requests[:2],
                         [release_server.NIGHTLY_LATEST + "SHA2-256SUMS",
                          release_server.NIGHTLY_TAGGED + "SHA2-256SUMS"])
        self.assertIn(release_server.NIGHTLY_TAGGED + "yt-dlp_linux", self.release.requests)
        self.assertEqual(self.config(), {"ytdlp_channel": "nightly"})

        # "Update yt-dlp" now stays on nightly; a wrong checksum keeps the copy.
        self.release.mode = "mismatch"
        self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        update = self.wait_update()
        self.assertEqual(update["state"], "failed", update)
        self.assertIn("checksum", update["message"])
        self.assertEqual(self.version_of_copy(), NIGHTLY)
        self.assertFalse(any(p.startswith("/yt-dlp/yt-dlp/") for p in self.release.requests))

        # Back to stable: the newest stable replaces the nightly copy, and
        # the file is as it was before any channel was chosen.
        self.release.mode = "normal"
        status, answer = self.settings(ytdlp_channel="stable")
        self.assertEqual((status, answer["ytdlp_update"]), (200, "started"))
        self.assertEqual(self.wait_update()["state"], "done")
        self.assertEqual(self.version_of_copy(), STABLE)
        self.assertIn(release_server.TAGGED + "yt-dlp_linux", self.release.requests)
        self.assertEqual(self.config(), {})

    def test_values_outside_the_settings_are_refused(self):
        self.start()
        for fields in ({"ytdlp_channel": "beta"}, {"gentle": "on"}, {"proxy": "ftp://127.0.0.1:21"},
                       {"proxy": "http://127.0.0.1:8080/path"}, {"proxy": ""},
                       {"gentle": "no", "proxy": "socks4://h"}):
            with self.subTest(fields=fields):
                status, answer = self.settings(**fields)
                self.assertEqual(status, 400, answer)
                self.assertTrue(answer["error"])
                self.assertEqual(answer["gentle"], "yes")
        self.assertFalse(os.path.exists(self.app.path("config.json")))
        self.assertEqual(self.release.requests, [])


class ProxyTest(ToolSettingsCase):
    # The yt-dlp that the runs must be, when it is not the one on PATH.
    expected_ytdlp = None

    def setUp(self):
        super().setUp()
        # What each child of Orvane had on its command line (which any
        # local user may read) while a request went through the proxy.
        self.command_lines = []
        self.proxy = LoggingProxy(credentials=f"orvane:{PASSWORD}", on_request=self.note_command_lines)
        self.addCleanup(self.proxy.stop)
        self.address = f"http://orvane:{PASSWORD}@127.0.0.1:{self.proxy.port}"
        self.run_configs = os.path.join(self.app.home, ".local", "share", "orvane", "run-configs")

    def note_command_lines(self):
        for pid in self.app.child_pids():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            self.command_lines.append([a.decode("utf-8", "replace") for a in argv])

    def assert_password_off_the_command_lines(self):
        """Every yt-dlp run seen at the proxy had its address from a file of
        the private folder, gone once the run was over."""
        runs = [argv for argv in self.command_lines if "--ignore-config" in argv]
        self.assertTrue(runs, self.command_lines)
        for argv in self.command_lines:
            self.assertFalse(any(PASSWORD in a for a in argv), argv)
        for argv in runs:
            if self.expected_ytdlp:
                self.assertIn(self.expected_ytdlp, argv)
            self.assertNotIn("--proxy", argv)
            config = argv[argv.index("--config-locations") + 1]
            self.assertEqual(os.path.dirname(config), self.run_configs)
        self.assertEqual(os.stat(self.run_configs).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(self.run_configs), [])

    def assert_password_hidden(self):
        _, answer = self.settings()
        self.assertEqual(answer["proxy"], f"http://orvane:***@127.0.0.1:{self.proxy.port}")
        with open(self.app.path("config.json"), encoding="utf-8") as f:
            self.assertNotIn(PASSWORD, f.read())
        with open(os.path.join(self.app.root, "orvane.log"), "rb") as f:
            self.assertNotIn(PASSWORD.encode(), f.read())

    def test_downloads_previews_and_the_tools_fetch_go_through_the_proxy(self):
        self.start()
        status, answer = self.settings(proxy=self.address)
        self.assertEqual(status, 200, answer)
        self.assert_password_hidden()
        # Sending back the address as shown keeps it, password and all.
        self.assertEqual(self.settings(proxy=answer["proxy"], gentle="no")[0], 200)
        credentials = "Basic " + base64.b64encode(f"orvane:{PASSWORD}".encode()).decode()

        status, _, body = self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"})
        self.assertEqual(status, 200, body)
        # The page and, through our own fetch, its thumbnail.
        self.assertIn("/audio.html", self.proxy.paths())
        self.assertIn("/thumb.jpg", self.proxy.paths())
        self.assertEqual({auth for _, auth in self.proxy.requests}, {credentials})
        self.assert_password_off_the_command_lines()

        seen = len(self.proxy.requests)
        self.command_lines.clear()
        body = self.app.submit(url=self.site.url + "/audio-nothumb.html", save_path=self.app.new_folder(),
                               format="mp3", embed_art="no")
        self.assertIsNotNone(parse_result(body), body[:400])
        fetched = self.proxy.requests[seen:]
        self.assertIn("/audio-nothumb.html", [urllib.parse.urlsplit(a).path for a, _ in fetched])
        self.assertTrue(any(path.endswith((".m4a", ".mp3", ".webm", ".opus", ".ogg"))
                            for path in (urllib.parse.urlsplit(a).path for a, _ in fetched)), fetched)
        self.assertEqual({auth for _, auth in fetched}, {credentials})
        self.assert_password_off_the_command_lines()

        seen = len(self.proxy.requests)
        self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        self.assertEqual(self.wait_update()["state"], "done")
        through = [urllib.parse.urlsplit(a).path for a, _ in self.proxy.requests[seen:]]
        self.assertEqual(through[:2], [release_server.LATEST + "SHA2-256SUMS",
                                       release_server.TAGGED + "SHA2-256SUMS"])
        self.assertIn(release_server.TAGGED + "yt-dlp_linux", through)
        self.assertEqual({auth for _, auth in self.proxy.requests[seen:]}, {credentials})
        self.assert_password_hidden()

    def test_none_goes_direct_and_system_takes_the_environment(self):
        # The environment names the proxy: "system" (the default) uses it,
        # "none" does not, for yt-dlp and the tools fetch alike.
        self.app.env["http_proxy"] = self.address
        self.start()
        self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"})
        self.assertIn("/audio.html", self.proxy.paths())
        self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        self.assertEqual(self.wait_update()["state"], "done")
        self.assertIn(release_server.TAGGED + "yt-dlp_linux", self.proxy.paths())

        self.assertEqual(self.settings(proxy="none")[0], 200)
        self.proxy.requests.clear()
        seen = len(self.site.requests)
        self.app.post_form("/fetch-preview", {"url": self.site.url + "/audio.html"})
        self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        self.assertEqual(self.wait_update()["state"], "done")
        self.assertEqual(self.proxy.requests, [])
        self.assertIn("/audio.html", [path for _, path, _ in self.site.requests[seen:]])


class ProxyWithCurrentYtdlpTest(ProxyTest):
    """The same runs with the current yt-dlp release, which must read the
    file as Debian's 2023.03.04 does."""
    expected_ytdlp = CURRENT_YTDLP

    def setUp(self):
        super().setUp()
        path = self.app.env["PATH"].split(os.pathsep)
        self.app.env["PATH"] = os.pathsep.join([path[0], current_ytdlp_folder(self.app.root), *path[1:]])

    # Where the proxy comes from the environment, no file is written.
    test_none_goes_direct_and_system_takes_the_environment = None


if __name__ == "__main__":
    unittest.main()
